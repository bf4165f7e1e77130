#!/usr/bin/env python3
"""Times `fernctl check` over a library of 1,000 decks x 200 cards and over one 8 MiB deck, and
beside each the time `python3 -m json.tool` takes to pretty-print the same files. The goal is a
check faster than the pretty-printing.

Usage: bench/fernctl_check.py [path/to/fernctl]   (default: build/bin/fernctl)
"""
import json
import os
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FERNCTL = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build", "bin", "fernctl")
RUNS = 5


def card(deck, i):
    return {
        "id": f"c{i}",
        "kind": "word",
        "text": f"단어{i}",
        "meaning": {"en": f"word {deck}-{i}", "de": f"Wort {deck}-{i}"},
        "note": {"en": "A short note about how the word is used."},
        "examples": [{"text": f"단어{i} 있어요.", "meaning": {"en": f"There is word {i}."}}],
    }


def deck(index, cards):
    return {"format": 1, "id": f"deck-{index}", "title": f"Deck {index}", "language": "ko",
            "cards": [card(index, i) for i in range(cards)]}


def write_deck(path, value):
    with open(path, "w", encoding="utf-8") as f:
        json.dump(value, f, ensure_ascii=False, indent=2)
        f.write("\n")


def best_of(command, env=None):
    times = []
    for _ in range(RUNS):
        start = time.perf_counter()
        subprocess.run(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
        times.append(time.perf_counter() - start)
    return min(times)


def json_tool_over(files):
    start = time.perf_counter()
    for path in files:
        subprocess.run([sys.executable, "-m", "json.tool", path], stdout=subprocess.DEVNULL, check=True)
    return time.perf_counter() - start


def main():
    with tempfile.TemporaryDirectory(prefix="fernctl-bench-") as scratch:
        library = os.path.join(scratch, "library")
        data = os.path.join(scratch, "data")
        os.makedirs(library)
        os.makedirs(data)
        with open(os.path.join(data, "settings.json"), "w") as f:
            json.dump({"library": library}, f)
        files = []
        for i in range(1000):
            path = os.path.join(library, f"deck-{i}.json")
            write_deck(path, deck(i, 200))
            files.append(path)

        big = os.path.join(scratch, "big.json")
        # Grow the deck until it is just under the 8 MiB limit (long notes, since a deck holds at
        # most 10,000 cards).
        big_deck = deck(0, 10_000)
        note_length = 10
        while True:
            for c in big_deck["cards"]:
                c["note"] = {"en": "n" * note_length}
            write_deck(big, big_deck)
            size = os.path.getsize(big)
            if size > 8_000_000:
                break
            note_length += max(1, (8_200_000 - size) // 10_000)

        env = dict(os.environ, FERNWICK_DATA=data)
        library_check = best_of([FERNCTL, "check"], env)
        # One python process per file would mostly time interpreter start-ups; pretty-print them all
        # in one interpreter instead, which is the kinder comparison for Python.
        script = "import json,sys\nfor p in sys.argv[1:]:\n    json.dumps(json.load(open(p,encoding='utf-8')),indent=4)"
        library_tool = best_of([sys.executable, "-c", script] + files)
        # The files mode scans the library first; give it an empty one so that only the deck is timed.
        empty_data = os.path.join(scratch, "empty-data")
        os.makedirs(os.path.join(scratch, "empty-library"))
        os.makedirs(empty_data)
        with open(os.path.join(empty_data, "settings.json"), "w") as f:
            json.dump({"library": os.path.join(scratch, "empty-library")}, f)
        big_check = best_of([FERNCTL, "check", big], dict(os.environ, FERNWICK_DATA=empty_data))
        big_tool = best_of([sys.executable, "-m", "json.tool", big])

        print(f"library of 1,000 decks x 200 cards: fernctl check {library_check * 1000:8.1f} ms   "
              f"python json pretty-print {library_tool * 1000:8.1f} ms   ratio {library_check / library_tool:.2f}")
        print(f"one deck of {os.path.getsize(big) / 1048576:.1f} MiB:          fernctl check {big_check * 1000:8.1f} ms   "
              f"python3 -m json.tool      {big_tool * 1000:8.1f} ms   ratio {big_check / big_tool:.2f}")


if __name__ == "__main__":
    main()
