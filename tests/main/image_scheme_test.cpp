// The image scheme "shot": frozen displays and the open preview's image.
#include <gtest/gtest.h>

#include "main/app_fixture.h"
#include "main/preview.h"

namespace app::test {
namespace {

// Gives every test two frozen display captures (0 and 1) and an open preview "0190-abc" whose
// capture is still saving, with staged image "staged" and no error.
class ImageScheme : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        state().workflow.with([](Flow& f) {
            f.captures.resize(2);
            f.captures[0].png = "frozen zero";
            f.captures[1].png = "frozen one";
        });
        state().preview.set(OpenPreview{"0190-abc", Saving{"staged", std::nullopt}});
    }

    // Serves the path directly. A hit must be exactly 200, "image/png" and the expected bytes; a
    // miss must be 404 with empty content type and body.
    void expect(const std::string& path, const std::optional<std::string>& body) {
        const SchemeReply r = serve_image(app(), path);
        if (body) {
            EXPECT_EQ(std::tuple(r.status, r.content_type, r.body),
                      std::tuple(200, std::string("image/png"), *body))
                << path;
        } else {
            EXPECT_EQ(std::tuple(r.status, r.content_type, r.body),
                      std::tuple(404, std::string(), std::string()))
                << path;
        }
    }
};

TEST_F(ImageScheme, AnswersFrozenDisplaysByNumber) {
    // Leading slashes and a query string are ignored, and one optional '+' and leading zeros are
    // accepted. Refused: no digits, a sign alone, two signs, a minus, a space, trailing text, a
    // percent escape, a capital letter and a trailing slash. Index 2 is past the two captures, and
    // the two very long numbers are refused as well.
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"/frozen-0", "frozen zero"},
        {"frozen-0", "frozen zero"},
        {"///frozen-1", "frozen one"},
        {"frozen-+1", "frozen one"},
        {"frozen-01", "frozen one"},
        {"frozen-000000000000000000000000000001", "frozen one"},
        {"frozen-1?x=2", "frozen one"},
        {"frozen-", std::nullopt},
        {"frozen-+", std::nullopt},
        {"frozen-++1", std::nullopt},
        {"frozen--1", std::nullopt},
        {"frozen- 1", std::nullopt},
        {"frozen-1x", std::nullopt},
        {"frozen-2", std::nullopt},
        {"frozen-18446744073709551615", std::nullopt},
        {"frozen-18446744073709551616", std::nullopt},
        {"frozen-%30", std::nullopt},
        {"Frozen-0", std::nullopt},
        {"frozen-0/", std::nullopt},
        {"", std::nullopt},
        {"/", std::nullopt},
        {"settings.html", std::nullopt},
    };
    for (const auto& [path, body] : cases) expect(path, body);
}

TEST_F(ImageScheme, AnswersTheOpenPreviewsImage) {
    // The id after "preview-" must match the open preview exactly. A changed last character, a
    // shorter prefix, an empty id and a percent-escaped dash all miss, and the query is ignored.
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"/preview-0190-abc", "staged"},
        {"preview-0190-abc?saved", "staged"},
        {"preview-0190-abd", std::nullopt},
        {"preview-0190-ab", std::nullopt},
        {"preview-", std::nullopt},
        {"preview-0190%2Dabc", std::nullopt},
    };
    for (const auto& [path, body] : cases) expect(path, body);

    // A failed capture still shows its staged image; a saved one its final PNG.
    state().preview.with([](std::optional<OpenPreview>& open) {
        // Setting an error on the saving capture does not hide its staged image.
        std::get<Saving>(open->capture).error = "Footer renderer did not answer";
    });
    expect("preview-0190-abc", "staged");
    // Once the capture is Saved, its png ("final") is served rather than its original.
    auto saved = std::make_unique<Saved>();
    saved->png = "final";
    saved->original = "staged";
    state().preview.with([&](std::optional<OpenPreview>& open) { open->capture = std::move(saved); });
    expect("preview-0190-abc", "final");

    // With no preview open, every preview path answers 404.
    state().preview.set(std::nullopt);
    expect("preview-0190-abc", std::nullopt);
    // The frozen displays are gone once the flow moves on.
    state().workflow.with([](Flow& f) { f.captures.clear(); });
    expect("frozen-0", std::nullopt);
}

}  // namespace
}  // namespace app::test
