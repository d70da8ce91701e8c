/*
 * Checks the sentences produced for gcloud and gsutil command lines, above all which project or
 * configuration is shown as the target. Each case passes one line through cloud_text() with a
 * temporary home folder, so the result depends on the files and variables the test supplies and
 * not on the machine's own gcloud setup.
 */
#include <gtest/gtest.h>

#include <string>

#include "stage_text.h"
#include "test_support/helpers.h"

namespace quelt_local::summary {
namespace {

// The sentence of one stage with `home` as the user's home folder and the call's environment `variables`.
std::string cloud_text(const std::string& line, const std::string& home, const resources::Environment& variables = {}) {
    return summary_testing::stage_text(line, resources::Context("devbox", "/srv/app", home, "", "", variables));
}

// The home folder is empty and no variables are passed, so a project appears only where the line
// itself names one. With three instances given, two are listed and the third is dropped without a
// count.
TEST(GcloudSummary, WithoutAProject) {
    test_support::TemporaryFolder home;
    const struct {
        const char* line;
        const char* expected;
    } cases[] = {
        {"gcloud projects delete p", "gcloud projects delete p"},
        {"gcloud projects delete 9f-proj", "gcloud projects delete → 9f-proj"},
        {"gcloud run deploy api --image api:1 --region us-central1 --allow-unauthenticated --project prod-1",
         "gcloud run deploy api --allow-unauthenticated → api:1 @ gcp:prod-1"},
        {"gcloud compute instances delete vm-1 vm-2 vm-3 --zone z --project p",
         "gcloud compute instances delete → vm-1, vm-2 @ gcp:p"},
        {"gcloud builds submit --timeout 20m --tag gcr.io/p/api .", "gcloud builds submit → ., gcr.io/p/api"},
        {"gsutil acl ch -u AllUsers:R gs://b/o", "gsutil acl ch -u → gs://b/o (public ACL)"},
        {"gsutil iam ch allAuthenticatedUsers:objectViewer gs://b", "gsutil iam ch → gs://b (public ACL)"},
        {"gsutil iam ch user:me@example.com:objectViewer gs://b", "gsutil iam ch → gs://b"},
        {"gsutil defacl set public-read gs://b", "gsutil defacl set → gs://b"},
        {"gsutil -m rm -r gs://b/dir", "gsutil rm -m -r → gs://b/dir"},
        {"gcloud auth print-access-token", "gcloud auth print-access-token (prints a token)"},
        {"gcloud auth print-identity-token --audiences x", "gcloud auth print-identity-token (prints a token)"},
        {"gcloud config configurations activate prod --project p", "gcloud config configurations activate → prod"},
        {"gcloud --configuration staging compute instances list", "gcloud compute instances list → gcloud:staging"},
    };
    // The command line is added to a failure message, since the loop would otherwise not tell
    // which row failed.
    for (const auto& row : cases) EXPECT_EQ(cloud_text(row.line, home.path().string()), row.expected) << row.line;
}

TEST(GcloudSummary, ProjectOfTheCallOrConfiguration) {
    test_support::TemporaryFolder home;
    const std::string folder = home.path().string();
    // No configuration file exists yet, so proj-1 can only come from the variable.
    EXPECT_EQ(cloud_text("gcloud projects delete p", folder, {{"CLOUDSDK_CORE_PROJECT", "proj-1"}}),
              "gcloud projects delete p → gcp:proj-1");
    // The project is found in two steps: active_config names "prod", which leads to the file
    // config_prod, and its [core] section gives prod-7. The newline after the name must not become
    // part of the file name.
    test_support::write_file(home.path() / ".config" / "gcloud" / "active_config", "prod\n");
    test_support::write_file(home.path() / ".config" / "gcloud" / "configurations" / "config_prod",
                             "[core]\nproject = prod-7\n");
    EXPECT_EQ(cloud_text("gcloud projects delete p", folder), "gcloud projects delete p → gcp:prod-7");
    // Activating a configuration shows the one named on the line; the project prod-7 of the
    // current one is not added.
    EXPECT_EQ(cloud_text("gcloud config configurations activate prod", folder),
              "gcloud config configurations activate → prod");
    // The target comes before the note in brackets when a sentence has both.
    EXPECT_EQ(cloud_text("gcloud auth print-access-token", folder),
              "gcloud auth print-access-token → gcp:prod-7 (prints a token)");
}

}  // namespace
}  // namespace quelt_local::summary
