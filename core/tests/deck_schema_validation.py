#!/usr/bin/env python3
"""Checks deck.schema.json with a real draft 2020-12 validator: valid decks pass, each invalid one fails."""
import copy
import json
import sys

from jsonschema import Draft202012Validator

CUSTOM = "x-fw-0123abcd-0123abcd-0123abcd-0123abcd"


def deck(format_, **members):
    value = {"format": format_, "id": "d", "title": "T", "language": "ko", "cards": []}
    value.update(members)
    return value


def card(**members):
    value = {"id": "c", "kind": "word", "text": "사과", "meaning": {"en": "apple"}}
    value.update(members)
    return value


def with_card(format_, **members):
    return deck(format_, cards=[card(**members)])


CASES = [
    # (name, deck, valid)
    ("format 1", deck(1), True),
    ("format 2", deck(2), True),
    ("format 3", deck(3), True),
    ("format 0", deck(0), False),
    ("format 4", deck(4), False),
    ("format 2.5", deck(2.5), False),
    ("format string", deck("3"), False),
    ("format null", deck(None), False),
    ("no format", {k: v for k, v in deck(3).items() if k != "format"}, False),
    ("basic card in format 1", with_card(1, kind="basic"), False),
    ("basic card in format 2", with_card(2, kind="basic"), True),
    ("language ko in format 1", deck(1, language="ko"), True),
    ("language kor in format 2", deck(2, language="kor"), True),
    ("language pt-BR in format 2", deck(2, language="pt-BR"), True),
    ("language zh-Hant in format 2", deck(2, language="zh-Hant"), False),
    ("language es-419 in format 1", deck(1, language="es-419"), False),
    ("custom language in format 2", deck(2, language=CUSTOM), False),
    ("language zh-Hant in format 3", deck(3, language="zh-Hant"), True),
    ("language es-419 in format 3", deck(3, language="es-419"), True),
    ("custom language in format 3", deck(3, language=CUSTOM), True),
    ("answer_languages in format 2", deck(2, answer_languages=["en"]), False),
    ("purpose null in format 2", deck(2, purpose=None), False),
    ("custom_languages in format 1", deck(1, custom_languages={}), False),
    ("answer_languages null", deck(3, answer_languages=None), True),
    ("answer_languages empty", deck(3, answer_languages=[]), False),
    ("16 answer languages", deck(3, answer_languages=[f"a{chr(97 + i)}" for i in range(16)]), True),
    ("17 answer languages", deck(3, answer_languages=[f"a{chr(97 + i)}" for i in range(17)]), False),
    ("purpose null", deck(3, purpose=None), True),
    ("purpose general", deck(3, purpose="general"), True),
    ("purpose language", deck(3, purpose="language"), True),
    ("purpose basic", deck(3, purpose="basic"), False),
    ("reverse true", deck(3, reverse=True), True),
    ("reverse false", deck(3, reverse=False), True),
    ("reverse null", deck(3, reverse=None), False),
    ("custom_languages null", deck(3, custom_languages=None), False),
    ("custom_languages empty", deck(3, custom_languages={}), True),
    ("custom id key", deck(3, custom_languages={CUSTOM: {"name": "Elvish"}}), True),
    ("standard tag key", deck(3, custom_languages={"en": {"name": "E"}}), False),
    ("upper-case hex key", deck(3, custom_languages={CUSTOM.upper().replace("X-FW-", "x-fw-"): {"name": "E"}}), False),
    ("three groups key", deck(3, custom_languages={"x-fw-0123abcd-0123abcd-0123abcd": {"name": "E"}}), False),
    ("18 custom languages",
     deck(3, custom_languages={f"x-fw-0123abcd-0123abcd-0123abcd-{i:08x}": {"name": f"L{i}"} for i in range(18)}),
     False),
    ("name of 40", deck(3, custom_languages={CUSTOM: {"name": "n" * 40}}), True),
    ("name of 41", deck(3, custom_languages={CUSTOM: {"name": "n" * 41}}), False),
    ("empty name", deck(3, custom_languages={CUSTOM: {"name": ""}}), False),
    ("blank name", deck(3, custom_languages={CUSTOM: {"name": "   "}}), False),
    ("name with U+200E", deck(3, custom_languages={CUSTOM: {"name": "a\u200eb"}}), False),
    ("name with U+200F", deck(3, custom_languages={CUSTOM: {"name": "a\u200fb"}}), False),
    ("name with U+0085", deck(3, custom_languages={CUSTOM: {"name": "a\u0085b"}}), False),
    ("name with U+0007", deck(3, custom_languages={CUSTOM: {"name": "a\u0007b"}}), False),
    ("definition with a second member", deck(3, custom_languages={CUSTOM: {"name": "E", "script": "x"}}), False),
    ("meaning empty", with_card(3, meaning={}), False),
    ("meaning 16", with_card(3, meaning={f"a{chr(97 + i)}": "t" for i in range(16)}), True),
    ("meaning 17", with_card(3, meaning={f"a{chr(97 + i)}": "t" for i in range(17)}), False),
    ("meaning key EN", with_card(3, meaning={"EN": "x"}), False),
    ("meaning key en_US", with_card(3, meaning={"en_US": "x"}), False),
    ("meaning empty text", with_card(3, meaning={"en": ""}), False),
    ("meaning blank text", with_card(3, meaning={"en": "   "}), False),
    ("meaning 2000 characters", with_card(3, meaning={"en": "x" * 2000}), True),
    ("meaning 2001 characters", with_card(3, meaning={"en": "x" * 2001}), False),
    ("custom id key in format 2 text", with_card(2, meaning={CUSTOM: "x"}), True),
    ("id saenggak-2", deck(3, id="saenggak-2"), True),
    ("id -abc", deck(3, id="-abc"), False),
    ("id Saenggak", deck(3, id="Saenggak"), False),
    ("id of 64", deck(3, id="a" * 64), True),
    ("id of 65", deck(3, id="a" * 65), False),
    ("unknown deck key", deck(3, version=1), False),
    ("basic with pos", with_card(3, kind="basic", pos="noun"), False),
    ("basic with pos null", with_card(3, kind="basic", pos=None), True),
    ("basic with note, tags, reverse", with_card(3, kind="basic", note={"en": "n"}, tags=["t"], reverse=True), True),
    ("basic with an example",
     with_card(3, kind="basic", examples=[{"text": "x", "meaning": {"en": "y"}}]), False),
    ("basic with empty examples", with_card(3, kind="basic", examples=[]), True),
    ("word with everything",
     with_card(3, pos="verb", lemma="x", words=[{"text": "a", "gloss": {"en": "b"}}],
               forms=[{"text": "a", "label": {"en": "b"}}], examples=[{"text": "a", "meaning": {"en": "b"}}],
               compare=[{"text": "a", "meaning": {"en": "b"}}]), True),
    ("card without kind", deck(3, cards=[{"id": "c", "text": "x", "meaning": {"en": "y"}}]), False),
    ("words null", with_card(3, words=None), False),
    ("example words null", with_card(3, examples=[{"text": "a", "meaning": {"en": "b"}, "words": None}]), False),
    ("nullable card fields", with_card(3, lemma=None, register=None, pattern=None, literal=None, note=None), True),
    ("reverse null on a card", with_card(3, reverse=None), True),
    ("reverse string on a card", with_card(3, reverse="yes"), False),
    ("gloss on a card", with_card(3, gloss={"en": "x"}), False),
    ("meaning on a word", with_card(3, words=[{"text": "a", "gloss": {"en": "b"}, "meaning": {"en": "c"}}]), False),
    ("note on a form", with_card(3, forms=[{"text": "a", "label": {"en": "b"}, "note": {"en": "c"}}]), False),
    ("note on a part",
     with_card(3, words=[{"text": "a", "gloss": {"en": "b"}, "parts": [{"text": "a", "gloss": {"en": "b"},
                                                                         "note": {"en": "c"}}]}]), False),
    ("words on a comparison", with_card(3, compare=[{"text": "a", "meaning": {"en": "b"}, "words": []}]), False),
]


def main():
    schema = json.load(open(sys.argv[1], encoding="utf-8"))
    Draft202012Validator.check_schema(schema)
    validator = Draft202012Validator(schema)
    failures = []
    for name, value, valid in CASES:
        if validator.is_valid(copy.deepcopy(value)) != valid:
            failures.append(f"{name}: expected {'valid' if valid else 'invalid'}")
    old_lang = validator.evolve(schema={**schema["$defs"]["OldfernLang"], "$schema": schema["$schema"]})
    for tag, valid in [("en", True), ("de-AT", True), ("kok", True), ("zh-Hant", False), ("es-419", False),
                       (CUSTOM, False)]:
        if old_lang.is_valid(tag) != valid:
            failures.append(f"OldfernLang {tag}: expected {'valid' if valid else 'invalid'}")
    for failure in failures:
        print(failure)
    passed = len(CASES) + 6 - len(failures)
    print(f"{passed} passed, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
