# SPDX-License-Identifier: BSD-2-Clause
"""The extcap grammar Wireshark reads from an extcap program's standard output: one
sentence a line, its keyword and then {key=value} fields, a value holding no brace.
check() refuses every line that breaks it and returns the sentences as
(keyword, {key: value}) pairs."""

import re

# keyword: (keys it must have, keys it may have)
SENTENCES = {
    "extcap": ({"version"}, {"version", "help", "display"}),
    "interface": ({"value", "display"}, {"value", "display"}),
    "dlt": ({"number", "name", "display"}, {"number", "name", "display"}),
    "arg": ({"number", "call", "display", "type"},
            {"number", "call", "display", "type", "default", "range", "validation", "tooltip",
             "required", "group", "reload", "placeholder", "prefix", "mustexist", "fileext"}),
    "value": ({"arg", "value", "display"}, {"arg", "value", "display", "default", "enabled",
                                           "parent"}),
    "control": ({"number", "type"}, {"number", "type", "role", "display", "tooltip",
                                     "default", "range", "validation", "required",
                                     "placeholder"}),
}
TYPES = {"integer", "unsigned", "long", "double", "string", "selector", "editselector",
         "boolean", "boolflag", "radio", "fileselect", "multicheck", "password", "timestamp"}
CONTROL_TYPES = {"boolean", "button", "selector", "string"}
CONTROL_ROLES = {"control", "help", "logger", "restore", "reset"}
FLAGS = {"default", "required", "reload", "enabled", "mustexist"}
SENTENCE = re.compile(r"(?P<keyword>[a-z]+) (?P<fields>(\{[a-z]+=[^{}\n]*\})+)")
FIELD = re.compile(r"\{([a-z]+)=([^{}\n]*)\}")


def check(text, reloaded_arg=None):
    """The sentences of `text`, every line checked; `reloaded_arg`: the text answers a
    reload of that arg (value lines only). Raises AssertionError naming the line."""
    if text and not text.endswith("\n"):
        raise AssertionError(f"the last line has no newline: {text[-80:]!r}")
    sentences = []
    args = {}
    for number, line in enumerate(text.splitlines(), 1):
        where = f"line {number} {line!r}"
        match = SENTENCE.fullmatch(line)
        if match is None:
            raise AssertionError(f"{where}: not a sentence of the extcap grammar")
        keyword = match.group("keyword")
        pairs = FIELD.findall(match.group("fields"))
        fields = dict(pairs)
        if len(fields) != len(pairs):
            raise AssertionError(f"{where}: a key given twice")
        if keyword not in SENTENCES:
            raise AssertionError(f"{where}: unknown sentence {keyword}")
        needed, allowed = SENTENCES[keyword]
        if not needed <= fields.keys():
            raise AssertionError(f"{where}: lacks {sorted(needed - fields.keys())}")
        if not fields.keys() <= allowed:
            raise AssertionError(f"{where}: unknown keys {sorted(fields.keys() - allowed)}")
        if reloaded_arg is not None and keyword != "value":
            raise AssertionError(f"{where}: a reload answers with value lines only")
        if keyword == "arg":
            if not fields["number"].isdigit() or fields["number"] in args:
                raise AssertionError(f"{where}: the arg number is not a new number")
            if not re.fullmatch(r"--[a-z0-9-]+", fields["call"]):
                raise AssertionError(f"{where}: the call is no long option")
            if fields["type"] not in TYPES:
                raise AssertionError(f"{where}: unknown type")
            args[fields["number"]] = fields
        if keyword == "value":
            known = fields["arg"] == reloaded_arg or fields["arg"] in args
            if not known:
                raise AssertionError(f"{where}: a value of an arg not given before")
        if keyword == "control":
            if not fields["number"].isdigit():
                raise AssertionError(f"{where}: the control number is no number")
            if fields["type"] not in CONTROL_TYPES:
                raise AssertionError(f"{where}: unknown control type")
            if fields.get("role", "control") not in CONTROL_ROLES:
                raise AssertionError(f"{where}: unknown control role")
        if keyword in ("interface", "dlt") and not re.fullmatch(r"\S+", fields.get("value", "x")):
            raise AssertionError(f"{where}: an interface name holds a blank")
        if keyword == "dlt" and not fields["number"].isdigit():
            raise AssertionError(f"{where}: the link type is no number")
        for flag in FLAGS & fields.keys():
            if keyword == "arg" and flag == "default":
                continue
            if fields[flag] not in ("true", "false"):
                raise AssertionError(f"{where}: {flag} is neither true nor false")
        sentences.append((keyword, fields))
    return sentences
