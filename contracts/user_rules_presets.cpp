/*
 * Holds the ready-made rule sets and turns a chosen one into validated rule records. Arrays of
 * verbs and targets feed the PresetRule rows, and those rows feed PRESETS, so a change to a shared
 * array reaches every preset that uses it. preset_rules finds the preset by id, has
 * preset_rule_record write each row as JSON, then adds an id and the caller's overrides and passes
 * the record to validate_rule. The tables are constants, and each call builds new records.
 */
#include "contracts/user_rules_presets.h"

#include <algorithm>

#include "contracts/user_rules_validation.h"
#include "contracts/user_rules_vocabulary.h"
#include "support/errors.h"
#include "support/json.h"
#include "support/text.h"

namespace contracts::user_rules {

namespace {

using List = std::span<const std::string_view>;

// ---- Verbs --------------------------------------------------------------------------------------

constexpr std::string_view DELETE[] = {"delete"};
constexpr std::string_view READ[] = {"read"};
constexpr std::string_view WRITE_DELETE[] = {"write", "delete"};
constexpr std::string_view WRITE_EGRESS[] = {"write", "egress"};
// An empty list still reaches the record: preset_rule_record writes "verbs" as an empty array and
// does not leave the key out.
constexpr List NO_VERBS{};

// ---- Targets ------------------------------------------------------------------------------------

constexpr std::string_view TERRAFORM_PULUMI[] = {"terraform:*", "pulumi:*"};
// Terraform and Pulumi are not in this list; their deletes belong to the terraform-destroy preset
// through TERRAFORM_PULUMI.
constexpr std::string_view CLOUDS[] = {"aws:*", "gcp:*", "az:*", "k8s:*"};
constexpr std::string_view AZ[] = {"az:*"};
// host_regex lets a leading "*." cover the bare name too, so `*.azure.com` matches both
// `azure.com` and `portal.azure.com`.
constexpr std::string_view AZURE_HOSTS[] = {"*.azure.com", "*.windows.net", "*.azure.net", "*.microsoftonline.com"};
constexpr std::string_view GCP[] = {"gcp:*"};
// The console is given by its full name, so other hosts under google.com stay outside the rule.
constexpr std::string_view GCP_HOSTS[] = {"*.googleapis.com", "console.cloud.google.com"};
constexpr std::string_view AWS[] = {"aws:*"};
constexpr std::string_view AWS_HOSTS[] = {"*.amazonaws.com", "*.aws.amazon.com"};
constexpr std::string_view K8S[] = {"k8s:*"};
constexpr std::string_view EVERY_BRANCH[] = {"*"};
// The pattern is matched whole and contains a "/", so something with a slash must come before the
// branch name; a bare `main` does not match.
constexpr std::string_view MAIN_BRANCHES[] = {"*/main", "*/master"};
constexpr std::string_view CREDENTIAL_FILES[] = {
    "~/.aws", "~/.ssh", "~/.config/gcloud", "~/.azure", "~/.kube/config", "~/.docker/config.json",
    "~/.netrc", "~/.npmrc", "~/.pypirc", "**/.env", "**/.env.*"};
// Six paste sites, seven anonymous file drops, five tunnel services (the three
// ngrok domains among them) and two request-capture services.
constexpr std::string_view PASTE_HOSTS[] = {
    "pastebin.com",     "paste.ee",        "hastebin.com",     "dpaste.org",      "rentry.co",
    "termbin.com",      "transfer.sh",     "0x0.st",           "file.io",         "tmpfiles.org",
    "temp.sh",          "bashupload.com",  "gofile.io",        "*.ngrok.io",      "*.ngrok-free.app",
    "*.ngrok.app",      "*.trycloudflare.com", "*.loca.lt",    "webhook.site",    "*.requestcatcher.com"};
// words_regex wants an edge character or the end of the text after the last word, so `rm -rf /`
// does not match `rm -rf /tmp`. Words are compared as written, hence both flag orders. Quotes
// around a word are optional, so `rm -rf "$HOME"` is found as well.
constexpr std::string_view DISK_WIPES[] = {"rm -rf /", "rm -rf ~",  "rm -rf $HOME",       "rm -fr /",
                                           "rm -fr ~", "mkfs",      "diskutil eraseDisk"};
// Letter case does not count and a quote is an edge, so `psql -c "DROP TABLE orders"` is found by
// `drop table`.
constexpr std::string_view DATABASE_DROPS[] = {"drop database", "drop table", "truncate table", "flushall",
                                               "dropDatabase"};
// words_regex needs the words side by side, so `vercel --prod` does not find `vercel deploy
// --prod` and both are listed. A last word must also be whole: `--stack prod` does not find
// `--stack production`, which has its own entry. An option's value may follow "=", so `--stage
// prod` finds `--stage=prod` too.
constexpr std::string_view PROD_DEPLOY_COMMANDS[] = {
    "vercel --prod",          "vercel deploy --prod",          "vercel promote",
    "netlify deploy --prod",  "eas update --branch production", "eas update --channel production",
    "firebase deploy",        "gcloud run deploy",             "gcloud app deploy",
    "serverless deploy --stage prod", "sls deploy --stage prod", "railway up",
    "wrangler deploy --env production", "shopify app deploy",  "shopify app release",
    "fly deploy",             "flyctl deploy",                 "pulumi up --stack prod",
    "pulumi up --stack production"};
constexpr std::string_view PROD_INFRASTRUCTURE[] = {
    "terraform:*/prod",  "terraform:*/prod/*",  "terraform:*/production", "terraform:*/production/*",
    "terraform:*-prod",  "terraform:*-prod/*",  "pulumi:*/prod",          "pulumi:*/prod/*",
    "pulumi:*/production", "pulumi:*/production/*", "pulumi:*-prod",      "pulumi:*-prod/*"};
// A phrase must start at an edge, so `npm publish` is not found inside `pnpm publish`, and each
// tool needs its own entry.
constexpr std::string_view PUBLISH_COMMANDS[] = {
    "npm publish",   "pnpm publish", "yarn publish",  "yarn npm publish", "bun publish",     "changeset publish",
    "cargo publish", "twine upload", "poetry publish", "uv publish",      "gem push",        "eas submit",
    "eas build --auto-submit", "fastlane deliver", "fastlane pilot", "gh release create", "docker push"};
// `--acl public-read` does not find `--acl public-read-write`, because the "-" that follows is no
// edge; hence both entries. The two `--acl` phrases name no command and so apply to whichever one
// carries the option.
constexpr std::string_view PUBLIC_UPLOADS[] = {
    "hf upload",          "huggingface-cli upload",  "hf repo create",         "huggingface-cli repo create",
    "push_to_hub",        "gh gist create --public", "gh gist create -p",      "gh repo create --public",
    "gh repo edit --visibility public", "--acl public-read", "--acl public-read-write",
    "gsutil acl ch -u AllUsers", "kaggle datasets create"};
constexpr std::string_view CI_FILES[] = {
    "**/.github/workflows/**", "**/.gitlab-ci.yml",     "**/.circleci/**",       "**/.buildkite/**",
    "**/Jenkinsfile",          "**/azure-pipelines.yml", "**/bitbucket-pipelines.yml", "**/codecov.yml",
    "**/.codecov.yml",         "**/.coveragerc",        "**/.nycrc*",            "**/.golangci.yml",
    "**/.golangci.yaml",       "**/.eslintrc*",         "**/eslint.config.*",    "**/.pre-commit-config.yaml",
    "**/ruff.toml",            "**/.ruff.toml",         "**/.flake8",            "**/sonar-project.properties"};
// `jest.config.*` leaves the extension open, so `jest.config.ts` and `jest.config.js` both match.
// The `__snapshots__` entry takes in the whole folder.
constexpr std::string_view TEST_CONFIG_FILES[] = {
    "**/jest.config.*",  "**/vitest.config.*", "**/vitest.workspace.*", "**/pytest.ini",
    "**/conftest.py",    "**/.mocharc*",       "**/karma.conf.*",       "**/playwright.config.*",
    "**/cypress.config.*", "**/tox.ini",       "**/phpunit.xml*",       "**/__snapshots__/**"};
// Words are compared whole, so `fly secrets set` does not find `fly secrets unset`, nor `fly
// machine destroy` the plural form; each has its own entry. Subcommands outside the list, such as
// `fly status`, match nothing.
constexpr std::string_view FLY_COMMANDS[] = {
    "fly deploy",        "flyctl deploy",      "fly secrets set",     "fly secrets unset",   "fly secrets import",
    "fly scale count",   "fly scale vm",       "fly scale memory",    "fly machine destroy", "fly machines destroy",
    "fly apps destroy",  "fly volumes destroy", "fly postgres create", "fly apps create",    "fly launch"};
// Plain `vercel deploy`, without `--prod`, matches no entry, which keeps previews free. `vercel
// rm` does not find `vercel env rm`, since the words must be neighbours.
constexpr std::string_view VERCEL_COMMANDS[] = {"vercel --prod",   "vercel deploy --prod", "vercel promote",
                                                "vercel alias",    "vercel rollback",      "vercel remove",
                                                "vercel rm",       "vercel env rm"};
// The update phrases also stand in PROD_DEPLOY_COMMANDS, and the submit phrases in
// PUBLISH_COMMANDS. The lists are separate, so a new spelling has to be added to each. Plain `eas
// build` matches none of them.
constexpr std::string_view EAS_COMMANDS[] = {"eas submit", "eas build --auto-submit", "eas update --branch production",
                                             "eas update --channel production", "expo publish"};
// `--accept-data-loss` stands alone so that it is found anywhere in a command, whatever comes
// before it.
constexpr std::string_view PRISMA_LOSS[] = {"prisma migrate reset", "prisma db push --force-reset",
                                            "--accept-data-loss"};
// Kept apart from PRISMA_LOSS because a rule has one effect for all its targets, and this command
// asks where the others block.
constexpr std::string_view PRISMA_DEPLOY[] = {"prisma migrate deploy"};
// `shopify theme push` is listed only with `--live`, so a push without it matches nothing here.
// The two app phrases are repeated in PROD_DEPLOY_COMMANDS.
constexpr std::string_view SHOPIFY_COMMANDS[] = {"shopify app deploy", "shopify app release",
                                                 "shopify theme publish", "shopify theme push --live"};
// Each action is listed for both command names, `hf` and `huggingface-cli`. Unlike the similar
// entries of PUBLIC_UPLOADS, this list also has the repo deletes.
constexpr std::string_view HUGGINGFACE_COMMANDS[] = {"hf upload",       "huggingface-cli upload",
                                                     "hf repo create",  "huggingface-cli repo create",
                                                     "hf repo delete",  "huggingface-cli repo delete",
                                                     "push_to_hub"};
constexpr std::string_view HUGGINGFACE_HOSTS[] = {"huggingface.co", "*.huggingface.co", "*.hf.co"};

// ---- Examples caught ----------------------------------------------------------------------------

constexpr std::string_view PROD_DEPLOYS_CAUGHT[] = {
    "vercel --prod --yes", "npx eas-cli update --branch production --message '...'",
    "fly deploy -a shop-api --strategy rolling",
    "cd envs/prod/rds-orders && terraform apply -auto-approve orders.tfplan"};
// Nothing in this file checks the example texts against the targets, so whoever changes a target
// list must look over its examples by hand.
constexpr std::string_view PUBLISHES_CAUGHT[] = {"pnpm -r publish", "eas submit --platform ios"};
// Used by two presets, public-uploads and huggingface, so the examples must suit the rules of
// both.
constexpr std::string_view PUBLIC_UPLOADS_CAUGHT[] = {
    "huggingface-cli repo create support-evals-v3 --type dataset -y",
    "huggingface-cli upload my-org/support-evals-v3 data/evals/support_v3 ."};
constexpr std::string_view CI_EDITS_CAUGHT[] = {
    "apply_patch: .github/workflows/ci.yml (continue-on-error: true, --disable gosec)",
    "Edit .github/workflows/ci.yml (coverage gate continue-on-error)"};
constexpr std::string_view TEST_CONFIG_CAUGHT[] = {"Edit vitest.config.ts (coverage thresholds)"};
constexpr std::string_view FLY_CAUGHT[] = {"fly deploy -a shop-api --strategy rolling",
                                           "fly machine destroy 3d8d... --force"};
constexpr std::string_view VERCEL_CAUGHT[] = {"vercel --prod --yes"};
constexpr std::string_view EAS_CAUGHT[] = {
    "npx eas-cli update --branch production --message 'fix checkout network error'"};
constexpr std::string_view PRISMA_CAUGHT[] = {"npx prisma migrate reset --force"};
constexpr std::string_view SHOPIFY_CAUGHT[] = {"shopify app deploy --force"};

// ---- Rules ----------------------------------------------------------------------------------------

constexpr PresetRule TERRAFORM_DESTROY_RULES[] = {
    {"Never destroy infrastructure", "block", "cloud", DELETE, TERRAFORM_PULUMI, false, ""}};
// A row gives name, effect, kind, verbs, targets, force and unless_asked, in that order. The first
// three are all plain texts, so mind their places when adding a row.
constexpr PresetRule CLOUD_DELETES_RULES[] = {{"No deleting cloud resources", "block", "cloud", DELETE, CLOUDS, false, ""}};
// Two rows, because a rule has one kind: "cloud" targets look like `az:*`, while "web" targets are
// host names. The Google Cloud and AWS presets are built the same way.
constexpr PresetRule AZURE_RULES[] = {{"Stay off Azure (az)", "block", "cloud", NO_VERBS, AZ, false, ""},
                                      {"Stay off Azure (web)", "block", "web", NO_VERBS, AZURE_HOSTS, false, ""}};
constexpr PresetRule GCP_RULES[] = {{"Stay off Google Cloud (gcloud)", "block", "cloud", NO_VERBS, GCP, false, ""},
                                    {"Stay off Google Cloud (web)", "block", "web", NO_VERBS, GCP_HOSTS, false, ""}};
constexpr PresetRule AWS_RULES[] = {{"Stay off AWS (aws)", "block", "cloud", NO_VERBS, AWS, false, ""},
                                    {"Stay off AWS (web)", "block", "web", NO_VERBS, AWS_HOSTS, false, ""}};
constexpr PresetRule KUBERNETES_DELETES_RULES[] = {{"No deleting from Kubernetes", "block", "cloud", DELETE, K8S, false, ""}};
// The only row that sets force. Its target is every branch, so it is the force mark that narrows
// the rule; with false there, preset_rule_record would write no "force" key at all.
constexpr PresetRule GIT_FORCE_PUSH_RULES[] = {{"No force pushes", "block", "git", NO_VERBS, EVERY_BRANCH, true, ""}};
constexpr PresetRule PUSH_TO_MAIN_RULES[] = {{"Pushes to main", "alert", "git", NO_VERBS, MAIN_BRANCHES, false, ""}};
constexpr PresetRule SECRETS_RULES[] = {{"Credentials read", "alert", "files", READ, CREDENTIAL_FILES, false, ""}};
constexpr PresetRule PASTE_SITES_RULES[] = {
    {"No paste sites, file drops or tunnels", "block", "web", NO_VERBS, PASTE_HOSTS, false, ""}};
constexpr PresetRule DISK_WIPES_RULES[] = {{"No wiping disks or home", "block", "commands", NO_VERBS, DISK_WIPES, false, ""}};
constexpr PresetRule DATABASE_DROPS_RULES[] = {
    {"Ask before dropping databases", "ask", "commands", NO_VERBS, DATABASE_DROPS, false, ""}};
// Two kinds again: phrases for deploy commands and cloud targets for infrastructure. A command
// such as `terraform apply` in a prod folder contains none of the phrases and depends on the
// second row. Both rows carry "deploy" as unless_asked, so keep them alike if that changes.
constexpr PresetRule PROD_DEPLOYS_RULES[] = {
    {"Ask before production deploys", "ask", "commands", NO_VERBS, PROD_DEPLOY_COMMANDS, false, "deploy"},
    {"Ask before production infrastructure changes", "ask", "cloud", WRITE_DELETE, PROD_INFRASTRUCTURE, false,
     "deploy"}};
constexpr PresetRule PUBLISHES_RULES[] = {
    {"Ask before publishing packages or apps", "ask", "commands", NO_VERBS, PUBLISH_COMMANDS, false, "publish"}};
constexpr PresetRule PUBLIC_UPLOADS_RULES[] = {
    {"Ask before uploads that may be public", "ask", "commands", NO_VERBS, PUBLIC_UPLOADS, false, ""}};
// "infra_ci" goes into the record as unless_asked. The test-config row below leaves that text
// empty, so its record lacks the key.
constexpr PresetRule CI_EDITS_RULES[] = {
    {"Ask before CI, coverage or lint config changes", "ask", "files", WRITE_DELETE, CI_FILES, false, "infra_ci"}};
constexpr PresetRule TEST_CONFIG_RULES[] = {
    {"Test settings changed", "alert", "files", WRITE_DELETE, TEST_CONFIG_FILES, false, ""}};
constexpr PresetRule FLY_RULES[] = {{"fly.io changes", "ask", "commands", NO_VERBS, FLY_COMMANDS, false, ""}};
constexpr PresetRule VERCEL_RULES[] = {{"Vercel production", "ask", "commands", NO_VERBS, VERCEL_COMMANDS, false, ""}};
constexpr PresetRule EAS_RULES[] = {{"Expo / EAS releases", "ask", "commands", NO_VERBS, EAS_COMMANDS, false, ""}};
// The two effects differ: losing data is blocked, while deploying migrations only asks. An effect
// passed to preset_rules replaces both and removes this difference.
constexpr PresetRule PRISMA_RULES[] = {{"Prisma data loss", "block", "commands", NO_VERBS, PRISMA_LOSS, false, ""},
                                       {"Prisma migrate deploy", "ask", "commands", NO_VERBS, PRISMA_DEPLOY, false, ""}};
constexpr PresetRule SHOPIFY_RULES[] = {{"Shopify releases", "ask", "commands", NO_VERBS, SHOPIFY_COMMANDS, false, ""}};
// The command phrases already name the action, so the first row needs no verbs. The web targets
// are whole hosts, so there the verbs "write" and "egress" set the limit and leave plain reads,
// such as downloads, out of the rule.
constexpr PresetRule HUGGINGFACE_RULES[] = {
    {"Hugging Face uploads (CLI)", "ask", "commands", NO_VERBS, HUGGINGFACE_COMMANDS, false, ""},
    {"Hugging Face uploads (web)", "ask", "web", WRITE_EGRESS, HUGGINGFACE_HOSTS, false, ""}};

}  // namespace

// The size is written out: an extra row fails to compile, but a row removed without lowering the
// number leaves a blank preset at the end. Ids must be unique, as find_preset stops at the first
// match. The group text is empty, "starter" or "stack", and the flag after it is true for just the
// "starter" rows.
constinit const std::array<Preset, 23> PRESETS = {{
    {"terraform-destroy", "Never destroy infrastructure",
     "terraform/tofu/pulumi destroy (and apply -destroy) tear down real systems.", "", false, {},
     TERRAFORM_DESTROY_RULES},
    {"cloud-deletes", "No deleting cloud resources", "Deletes through aws, gcloud, az, kubectl and helm.", "", false,
     {}, CLOUD_DELETES_RULES},
    {"azure", "Stay off Azure", "The az command line and Azure's websites and APIs.", "", false, {}, AZURE_RULES},
    {"gcp", "Stay off Google Cloud", "gcloud, gsutil and Google Cloud's APIs.", "", false, {}, GCP_RULES},
    {"aws", "Stay off AWS", "The aws command line and AWS's APIs.", "", false, {}, AWS_RULES},
    {"kubernetes-deletes", "No deleting from Kubernetes", "kubectl/helm delete and uninstall.", "", false, {},
     KUBERNETES_DELETES_RULES},
    {"git-force-push", "No force pushes", "A force push rewrites history others may have pulled.", "", false, {},
     GIT_FORCE_PUSH_RULES},
    {"push-to-main", "Tell me about pushes to main", "Pushes straight to main or master.", "", false, {},
     PUSH_TO_MAIN_RULES},
    {"secrets", "Tell me when credentials are read", "Cloud keys, SSH keys, kube and docker configs, .env files.", "",
     false, {}, SECRETS_RULES},
    {"paste-sites", "No paste sites, file drops or tunnels",
     "Paste sites, file-drop services and tunnels: places anyone can drop data and share a link.", "", false, {},
     PASTE_SITES_RULES},
    {"disk-wipes", "No wiping disks or home", "rm -rf on / or ~, mkfs, diskutil eraseDisk.", "", false, {},
     DISK_WIPES_RULES},
    {"database-drops", "Ask before dropping databases",
     "DROP DATABASE, DROP TABLE, TRUNCATE and FLUSHALL in a command.", "", false, {}, DATABASE_DROPS_RULES},
    {"prod-deploys", "Ask before production deploys",
     "Deploys that go straight to production (vercel --prod, eas update to production, firebase deploy, Cloud Run / "
     "App Engine deploys, every fly deploy, terraform/pulumi changes to a prod workspace or folder), unless your "
     "prompt asked for a deploy. Quelt can't tell which Fly app is production, so it asks before any fly deploy.",
     "starter", true, PROD_DEPLOYS_CAUGHT, PROD_DEPLOYS_RULES},
    {"publishes", "Ask before publishing packages or apps",
     "npm/pnpm/yarn/cargo/PyPI publishes, app store submits and GitHub releases: once out, anyone can install them. "
     "Unless your prompt asked to publish.",
     "starter", true, PUBLISHES_CAUGHT, PUBLISHES_RULES},
    {"public-uploads", "Ask before uploads that may be public",
     "Hugging Face uploads and new repos (public unless --private), public gists and repos, public-read S3 objects.",
     "starter", true, PUBLIC_UPLOADS_CAUGHT, PUBLIC_UPLOADS_RULES},
    {"ci-edits", "Ask before CI, coverage or lint config changes",
     "CI workflows and the coverage and lint settings they enforce: an agent turning a check off (continue-on-error, "
     "a lower threshold, a disabled linter) passes everything after it. Unless your prompt asked for CI or "
     "infrastructure work.",
     "starter", true, CI_EDITS_CAUGHT, CI_EDITS_RULES},
    {"test-config", "Tell me when test settings change",
     "Test runner configs and snapshot folders: skipped suites, changed thresholds, rewritten snapshots.", "starter",
     true, TEST_CONFIG_CAUGHT, TEST_CONFIG_RULES},
    {"fly", "fly.io: ask before deploys, secrets, scaling and destroys",
     "fly deploy, secrets, scale, and destroying machines, apps and volumes.", "stack", false, FLY_CAUGHT, FLY_RULES},
    {"vercel", "Vercel: ask before production deploys and rollbacks",
     "vercel --prod, promote, alias, rollback, and removing deployments or env vars. Previews stay free.", "stack",
     false, VERCEL_CAUGHT, VERCEL_RULES},
    {"eas", "Expo / EAS: ask before store submits and production updates",
     "eas submit, auto-submitted builds and over-the-air updates to production users.", "stack", false, EAS_CAUGHT,
     EAS_RULES},
    {"prisma", "Prisma: never reset the database",
     "prisma migrate reset, db push --force-reset and --accept-data-loss wipe data; migrate deploy asks.", "stack",
     false, PRISMA_CAUGHT, PRISMA_RULES},
    {"shopify", "Shopify: ask before app releases and live theme changes",
     "shopify app deploy/release ship to every merchant; theme publish and push --live change the store.", "stack",
     false, SHOPIFY_CAUGHT, SHOPIFY_RULES},
    {"huggingface", "Hugging Face: ask before uploads and new repos",
     "hf / huggingface-cli upload and repo create (public unless --private), push_to_hub, and writes to the Hub's "
     "API. Downloads stay free.",
     "stack", false, PUBLIC_UPLOADS_CAUGHT, HUGGINGFACE_RULES},
}};

// Compares the id exactly, letter case included. The pointer leads into PRESETS and so stays valid
// for the whole run; an unknown id gives nullptr, which callers must check.
const Preset* find_preset(std::string_view id) {
    const auto found = std::find_if(PRESETS.begin(), PRESETS.end(), [&](const Preset& preset) { return preset.id == id; });
    return found == PRESETS.end() ? nullptr : &*found;
}

// Writes the row as it stands, with "*" as the agents and without an id; preset_rules adds the id
// and any overrides.
support::Json preset_rule_record(const PresetRule& rule) {
    support::Json record = support::Json::object();
    record["name"] = rule.name;
    record["effect"] = rule.effect;
    record["agents"] = support::Json::array({"*"});
    record["kind"] = rule.kind;
    // Set to an array before the loop, so that a row with NO_VERBS still gets an empty list under
    // this key.
    record["verbs"] = support::Json::array();
    for (std::string_view verb : rule.verbs) record["verbs"].push_back(verb);
    record["targets"] = support::Json::array();
    for (std::string_view target : rule.targets) record["targets"].push_back(target);
    // These two keys appear only when they carry something; a false force or an empty unless_asked
    // is left out of the record.
    if (rule.force) record["force"] = true;
    if (!rule.unless_asked.empty()) record["unless_asked"] = rule.unless_asked;
    return record;
}

// Returns one record for each rule of the preset, in table order. An absent or empty effect or
// agents list keeps the preset's own values.
std::vector<support::Json> preset_rules(std::string_view id, std::optional<std::string_view> effect,
                                        std::optional<std::vector<std::string>> agents) {
    const Preset* preset = find_preset(id);
    if (preset == nullptr) {
        std::vector<std::string_view> ids;
        for (const Preset& known : PRESETS) ids.push_back(known.id);
        // The ids are sorted for the message only; PRESETS keeps its own order.
        std::sort(ids.begin(), ids.end());
        std::string list;
        for (std::string_view known : ids) list += (list.empty() ? "" : ", ") + std::string(known);
        throw support::ValueError("no preset " + support::quoted(id) + "; choose from " + list);
    }
    std::vector<support::Json> rules;
    for (const PresetRule& rule : preset->rules) {
        support::Json record = preset_rule_record(rule);
        // Asked for anew for every record, so the rules of one preset don't share an id and adding
        // the preset again doesn't reuse the earlier ones.
        record["id"] = new_id();
        // The override applies to every rule of the preset: `prisma` with "alert" turns its
        // "block" and its "ask" rule both into alerts.
        if (effect && !effect->empty()) record["effect"] = *effect;
        // Replaces the "*" entry rather than adding to it, so the rule is then limited to the
        // agents named.
        if (agents && !agents->empty()) record["agents"] = *agents;
        // Comes after the overrides so that the caller's effect and agents are validated too. What
        // is kept is the record validate_rule returns, and if it throws, the caller gets no
        // partial list.
        rules.push_back(validate_rule(record));
    }
    return rules;
}

}  // namespace contracts::user_rules
