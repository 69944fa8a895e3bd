// The page's data block: whatever a name holds, it stays one JSON string inside its script
// element.
#include "find/html_page.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace morvile {
namespace {

struct ScriptCase {
    std::string_view utf8;
    std::string_view json;
};

TEST(HtmlPage, KeepsEveryNameInsideItsScriptElement) {
    constexpr ScriptCase cases[] = {
        {"DOOM.EXE", R"("DOOM.EXE")"},
        // The ends and bends of a script element, and the characters of markup.
        {"</script><script>x()</script>",
         R"("\u003c/script\u003e\u003cscript\u003ex()\u003c/script\u003e")"},
        {"<!--<script>", R"("\u003c!--\u003cscript\u003e")"},
        {"A&AMP;B", R"("A\u0026AMP;B")"},
        // Line ends of JavaScript that JSON takes raw.
        {"a\u2028b\u2029c", R"("a\u2028b\u2029c")"},
        {"\u2027\u202A", "\"\u2027\u202A\""},
        {"say \"hi\" \\ there", R"("say \"hi\" \\ there")"},
        {"a\nb\tc\x7F", R"("a\nb\u0009c\u007f")"},
        {"M\u00DCLLER \u2591", "\"M\u00DCLLER \u2591\""},
        {"", R"("")"},
    };
    for (const ScriptCase& c : cases) {
        std::string out;
        append_script_json(out, c.utf8);
        EXPECT_EQ(out, c.json) << c.utf8;
    }
}

TEST(HtmlPage, ItsOwnPartsHoldNoScriptEndAndLoadNothing) {
    // The script sits inside one element: it must not end it early.
    EXPECT_EQ(html_page_script.find("</"), std::string_view::npos);
    EXPECT_EQ(html_page_script.find("<!--"), std::string_view::npos);
    EXPECT_EQ(html_page_script.find("innerHTML"), std::string_view::npos);
    EXPECT_NE(html_page_head.find("default-src 'none'"), std::string_view::npos);
    EXPECT_EQ(html_page_head.find("http"), html_page_head.find("http-equiv"));
}

} // namespace
} // namespace morvile
