// The import pipeline on an Anki text export with HTML cells near the 8 MiB limit (10,000 rows):
// reading the source, detecting its options and preparing it (goal: under 400 ms). Cleaning the
// same export's cells beside libgumbo parsing them and collecting their text (goal: at most
// gumbo's time). And single hostile 64 KiB cells, each of which must clean in under 5 ms.
// Figures are medians of 5 repetitions.
#include <cstdio>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "fernwick_core/transfer/cell_cleaning.hpp"
#include "fernwick_core/transfer/preparation.hpp"
#include "peer_comparison.hpp"

#ifdef FERNWICK_HAVE_GUMBO
#include <gumbo.h>
#endif

namespace transfer = fernwick_core::transfer;

namespace {

constexpr int export_rows = 10'000;

struct AnkiExport {
    std::string text;
    std::vector<std::string> cells;  // every front and back cell, as the table reader gives them
};

// Rows of a German-English vocabulary export with formatting, lists, references and sounds,
// padded so that the whole text is just under 8 MiB.
const AnkiExport& anki_export() {
    static AnkiExport made = [] {
        AnkiExport out;
        out.text = "#separator:tab\n#html:true\n#guid column:1\n#tags column:4\n";
        for (int i = 0; i < export_rows; ++i) {
            std::string front = fmt::format("<div><b>das Wort {}</b>&nbsp;<i>(n.)</i></div>", i);
            std::string back = fmt::format(
                "<div>the word {}<br><br></div><ul><li>Das ist ein Wort&nbsp;&ndash; that is a word.</li>"
                "<li>W&ouml;rter &amp; S&auml;tze</li></ul><table><tr><td>Plural</td><td>W&ouml;rter</td></tr>"
                "</table>[sound:wort-{}.mp3]<img src=\"wort-{}.jpg\">",
                i, i, i);
            while (front.size() + back.size() < 770) back += "<p>Noch ein Beispiel f&uuml;r das Wort.</p>";
            out.text += fmt::format("g{:08}\t{}\t{}\tdeutsch vokabeln::a{}\n", i, front, back, i % 10);
            out.cells.push_back(std::move(front));
            out.cells.push_back(std::move(back));
        }
        return out;
    }();
    return made;
}

void PrepareAnkiExport(benchmark::State& state) {
    const auto& source_text = anki_export().text;
    for (auto _ : state) {
        auto source = transfer::read_import_source(source_text, "deutsch.txt");
        const auto& table = std::get<transfer::TableSource>(*source);
        auto directives = transfer::parse_anki_directives(table.text);
        transfer::ImportOptions options;
        options.title = transfer::import_title_from_name("deutsch.txt");
        options.language = *fernwick_core::lang::parse_language_tag("de");
        options.answer_language = *fernwick_core::lang::parse_language_tag("en");
        options.table = transfer::detect_table_options(*directives).value();
        auto prepared = transfer::prepare_import(*source, options);
        if (!prepared || prepared->deck.cards.size() != export_rows) state.SkipWithError("the export did not prepare");
        benchmark::DoNotOptimize(prepared);
    }
    state.counters["MiB"] = static_cast<double>(source_text.size()) / 1048576.0;
}

void CleanCells(benchmark::State& state) {
    const auto& cells = anki_export().cells;
    for (auto _ : state) {
        std::vector<transfer::NoticeKind> notices;
        for (const auto& cell : cells) benchmark::DoNotOptimize(transfer::clean_import_cell(cell, true, false, notices));
    }
}

#ifdef FERNWICK_HAVE_GUMBO
void collect_text(const GumboNode* node, std::string& out) {
    if (node->type == GUMBO_NODE_TEXT || node->type == GUMBO_NODE_WHITESPACE) {
        out += node->v.text.text;
    } else if (node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_DOCUMENT) {
        const GumboVector& children = node->type == GUMBO_NODE_ELEMENT ? node->v.element.children : node->v.document.children;
        for (unsigned i = 0; i < children.length; ++i) collect_text(static_cast<const GumboNode*>(children.data[i]), out);
    }
}

// The peer: gumbo parses each cell into a tree, which is walked for its text and freed.
void GumboCells(benchmark::State& state) {
    const auto& cells = anki_export().cells;
    for (auto _ : state) {
        for (const auto& cell : cells) {
            GumboOutput* output = gumbo_parse_with_options(&kGumboDefaultOptions, cell.data(), cell.size());
            std::string text;
            collect_text(output->root, text);
            benchmark::DoNotOptimize(text);
            gumbo_destroy_output(&kGumboDefaultOptions, output);
        }
    }
}
#endif

// 64 KiB made of one piece repeated, as one HTML cell.
void HostileCell(benchmark::State& state, std::string_view piece) {
    std::string cell;
    while (cell.size() < 64 * 1024) cell += piece;
    cell.resize(64 * 1024);
    for (auto _ : state) {
        std::vector<transfer::NoticeKind> notices;
        benchmark::DoNotOptimize(transfer::clean_import_cell(cell, true, false, notices));
    }
}

// One tag with thousands of differently named attributes, then thousands of small tags.
void HostileMixedCell(benchmark::State& state) {
    std::string cell = "<a";
    for (int i = 0; cell.size() < 32 * 1024; ++i) cell += fmt::format(" a{}", i);
    cell += ">";
    while (cell.size() < 64 * 1024) cell += "<b>";
    for (auto _ : state) {
        std::vector<transfer::NoticeKind> notices;
        benchmark::DoNotOptimize(transfer::clean_import_cell(cell, true, false, notices));
    }
}

}  // namespace

BENCHMARK(PrepareAnkiExport)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(CleanCells)->Unit(benchmark::kMillisecond)->Repetitions(5);
#ifdef FERNWICK_HAVE_GUMBO
BENCHMARK(GumboCells)->Unit(benchmark::kMillisecond)->Repetitions(5);
#endif
BENCHMARK_CAPTURE(HostileCell, ampersands, "&")->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK_CAPTURE(HostileCell, open_tags, "<a ")->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK_CAPTURE(HostileCell, open_comments, "<!--")->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK_CAPTURE(HostileCell, references_without_semicolons, "&amp")->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK_CAPTURE(HostileCell, attributes, "<a a")->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK_CAPTURE(HostileCell, script_escapes, "<script><!--<script>")->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(HostileMixedCell)->Unit(benchmark::kMillisecond)->Repetitions(5);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    fernwick_bench::KeepingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    auto figure = [&](const std::string& name) {
        auto found = reporter.medians.find(name);
        return found == reporter.medians.end() ? -1.0 : found->second;
    };
    std::printf("\nmedians of 5:\n");
    if (double prepare = figure("PrepareAnkiExport"); prepare >= 0) {
        std::printf("prepare the 8 MiB HTML export of 10,000 rows: %.1f ms (goal: under 400 ms)%s\n", prepare,
                    prepare < 400 ? "" : " -- over the goal");
    }
    const double ours = figure("CleanCells");
    const double gumbo = figure("GumboCells");
    if (ours >= 0 && gumbo >= 0) {
        std::printf("clean 20,000 cells: %.1f ms; gumbo parse + text of the same cells: %.1f ms; %.2fx (goal: at most 1x)%s\n",
                    ours, gumbo, ours / gumbo, ours <= gumbo ? "" : " -- over the goal");
    } else if (ours >= 0) {
        std::printf("clean 20,000 cells: %.1f ms (built without libgumbo: no peer figure)\n", ours);
    }
    for (const auto& [name, ms] : reporter.medians) {
        if (name.starts_with("Hostile")) {
            std::printf("%s, 64 KiB: %.3f ms (goal: under 5 ms)%s\n", name.c_str(), ms, ms < 5 ? "" : " -- over the goal");
        }
    }
    return 0;
}
