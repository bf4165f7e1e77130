#include "fernwick_core/transfer/html_tokenizer.hpp"

#include <gtest/gtest.h>

#include <string>

namespace fernwick_core::transfer {
namespace {

// The tokens as text: characters in quotes, <name a="v"/> for start tags, </name> for end tags. A
// start tag named in `rawtext` or "script" switches the tokenizer as a tree builder would.
std::string tokens(std::string_view html) {
    HtmlTokenizer tokenizer(html);
    std::string out;
    for (HtmlToken token = tokenizer.next(); token.kind != HtmlToken::Kind::end_of_input; token = tokenizer.next()) {
        switch (token.kind) {
            case HtmlToken::Kind::characters:
                out += "\"" + std::string(token.text) + "\"";
                break;
            case HtmlToken::Kind::start_tag:
                out += "<" + std::string(token.text);
                for (const auto& attribute : token.attributes) out += " " + attribute.name + "=\"" + attribute.value + "\"";
                out += token.self_closing ? "/>" : ">";
                if (token.text == "script") tokenizer.switch_to(HtmlTextState::script_data);
                if (token.text == "style") tokenizer.switch_to(HtmlTextState::rawtext);
                break;
            case HtmlToken::Kind::end_tag:
                out += "</" + std::string(token.text) + ">";
                break;
            case HtmlToken::Kind::end_of_input:
                break;
        }
    }
    return out;
}

struct TokenizerCase {
    std::string name;
    std::string html;
    std::string tokens;
};

TEST(HtmlTokenizer, TagsAttributesAndText) {
    const std::vector<TokenizerCase> cases = {
        {"plain text", "a b", R"("a b")"},
        {"tags lower-cased", "<P>x</P>", R"(<p>"x"</p>)"},
        {"attributes in every quoting", "<hr ID=answer class='a b' data-x=\"1\" checked>",
         R"(<hr id="answer" class="a b" data-x="1" checked="">)"},
        {"first of two attributes kept", "<a href=1 HREF=2>", R"(<a href="1">)"},
        {"self-closing", "<br/>", R"(<br/>)"},
        {"line breaks normalised, NUL dropped", std::string("a\r\nb\rc\0d", 8), "\"a\nb\ncd\""},
        {"byte-order mark dropped", "\uFEFFx", R"("x")"},
        {"lone less-than signs", "a < b <", R"("a < b <")"},
        {"end tag without a name", "a</>b", R"("ab")"},
        {"unfinished tag dropped", "a<b c=\"d", R"("a")"},
        {"unfinished end tag text", "a</", R"("a</")"},
        {"bogus comment", "a<?php x ?>b</ 1>c", R"("abc")"},
        {"comments", "a<!-- x -->b<!-->c<!--->d<!-- y --!>e<!-- <!-- z -->f", R"("abcdef")"},
        {"comment left open drops the rest", "a<!-- b", R"("a")"},
        {"doctype", "<!DOCTYPE html PUBLIC \"a\">x<!doctype>y", R"("xy")"},
        {"CDATA is a bogus comment up to the first >", "a<![CDATA[x>y]]>b", R"("ay]]>b")"},
    };
    for (const auto& c : cases) EXPECT_EQ(tokens(c.html), c.tokens) << c.name;
}

TEST(HtmlTokenizer, CharacterReferences) {
    const std::vector<TokenizerCase> cases = {
        {"named", "x &amp; y&nbsp;z &lt;&GT;", "\"x & y\u00A0z <>\""},
        {"legacy name without semicolon", "&ampx &notin; &notit;", "\"&x \u2209 \u00ACit;\""},
        {"unknown name stays", "&nosuch; &", R"("&nosuch; &")"},
        {"two code points", "&NotEqualTilde;", "\"\u2242\u0338\""},
        {"longest name", "&CounterClockwiseContourIntegral;", "\"\u2233\""},
        {"numeric", "&#65;&#x42;&#X43;&#68", R"("ABCD")"},
        {"numeric without digits", "&#;&#x;&#xg", R"("&#;&#x;&#xg")"},
        {"numeric replacements", "&#0;&#x110000;&#xD800;&#128;&#x9F;&#99999999999999;",
         "\"\uFFFD\uFFFD\uFFFD\u20AC\u0178\uFFFD\""},
        {"in attributes", "<a title=\"&amp;&ampx&amp=&lt;\" v=&#97;nswer>",
         R"(<a title="&&ampx&amp=<" v="answer">)"},
    };
    for (const auto& c : cases) EXPECT_EQ(tokens(c.html), c.tokens) << c.name;
}

TEST(HtmlTokenizer, RawtextAndScriptData) {
    const std::vector<TokenizerCase> cases = {
        {"style text is raw", "<style>a<b>&amp;</p></style>c", R"(<style>"a<b>&amp;</p>"</style>"c")"},
        {"end tag must match", "<style></styl></style x>", R"(<style>"</styl>"</style>)"},
        {"script", "<script>if (a<b) x='<b>'</script>c", R"(<script>"if (a<b) x='<b>'"</script>"c")"},
        {"escaped script", "<script><!-- </script>x", R"(<script>"<!-- "</script>"x")"},
        {"double escaped script", "<script><!--<script></script>--></script>y",
         R"(<script>"<!--<script></script>-->"</script>"y")"},
        {"script left open", "<script>never closed", R"(<script>"never closed")"},
    };
    for (const auto& c : cases) EXPECT_EQ(tokens(c.html), c.tokens) << c.name;
}

TEST(HtmlTokenizer, AdversarialRunsEnd) {
    // Each of these once took time that grew with the square of the input in naive readers.
    const std::size_t size = 64 * 1024;
    for (std::string_view piece : {"&", "<a ", "<!--", "&amp", "<a a", "&#x1"}) {
        std::string html;
        while (html.size() < size) html += piece;
        HtmlTokenizer tokenizer(html);
        std::size_t count = 0;
        while (tokenizer.next().kind != HtmlToken::Kind::end_of_input) ++count;
        EXPECT_LE(count, size) << piece;
    }
}

}  // namespace
}  // namespace fernwick_core::transfer
