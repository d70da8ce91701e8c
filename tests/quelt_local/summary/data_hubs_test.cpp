/*
 * Pins the sentences that kaggle, huggingface-cli and hf command lines are summarised to. Each
 * test hands pairs of a command line and its expected sentence to the shared helper from
 * stage_text.h. In a sentence, → comes before the target, > before the place written to, and
 * brackets hold a remark.
 */
#include <gtest/gtest.h>

#include <string>

#include "stage_text.h"

namespace quelt_local::summary {
namespace {

// The target comes from the value of -d for datasets and of -c for competitions, so "-d second -c
// first" gives first on a competitions download. A dataset given as a bare operand is not shown.
TEST(DataHubSummary, Kaggle) {
    // Longer than a target may be: the 90 letters come out as 79 and an ellipsis, 80 characters in
    // all.
    const std::string long_name(90, 'a');
    summary_testing::expect_stage_texts({
        {"kaggle datasets create -p . --public", "kaggle datasets create --public"},
        {"kaggle competitions submit -c my-contest -f submission.csv -m note",
         "kaggle competitions submit → my-contest (submits submission.csv)"},
        {"kaggle datasets download -d owner/data -p data", "kaggle datasets download → owner/data > data"},
        {"kaggle competitions download -d second -c first", "kaggle competitions download → first"},
        {"kaggle datasets download -d " + long_name, "kaggle datasets download → " + std::string(79, 'a') + "…"},
        {"kaggle kernels push -p .", "kaggle kernels push"},
        {"kaggle datasets download owner/data", "kaggle datasets download"},
        {"kaggle competitions submit -c c", "kaggle competitions submit → c"},
        {"kaggle datasets create -f x.csv", "kaggle datasets create"},
        {"kaggle", "kaggle"},
    });
}

// A new repo is marked public unless --private is given. For upload, owner/name is the target, but
// three parts are refused, and a name without an owner is read as one more command word, which
// makes weights.bin the target.
TEST(DataHubSummary, HuggingFace) {
    summary_testing::expect_stage_texts({
        {"huggingface-cli upload org/repo . --repo-type dataset", "huggingface-cli upload → org/repo"},
        {"hf repo create my-model", "hf repo create → my-model (public)"},
        {"hf repos create my-model", "hf repos create → my-model (public)"},
        {"huggingface-cli repo create my-model", "huggingface-cli repo create → my-model (public)"},
        {"huggingface-cli repo create my-model --private", "huggingface-cli repo create --private → my-model"},
        {"hf repo delete my-model", "hf repo delete → my-model"},
        {"huggingface-cli repo owner/name", "huggingface-cli repo → owner/name"},
        {"hf download org/model --local-dir weights", "hf download → org/model > weights"},
        {"hf upload org/repo/extra", "hf upload"},
        {"hf upload my-model weights.bin", "hf upload my-model → weights.bin"},
        {"hf upload owner/my-model weights.bin", "hf upload → owner/my-model"},
        {"hf cache scan --local-dir /srv/app/cache", "hf cache scan > cache"},
        {"huggingface-cli login --token hf_secret", "huggingface-cli login"},
        {"hf", "hf"},
    });
}

}  // namespace
}  // namespace quelt_local::summary
