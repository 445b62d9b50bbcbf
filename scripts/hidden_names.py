#!/usr/bin/env python3
"""Finds a parameter or a local variable that has the name of a namespace, a namespace alias or
a variable declared at namespace scope of the same file: MSVC's C4459 ("declaration hides global
declaration", level 4, an error under /WX), which GCC's and Clang's -Wshadow do not give where a
namespace is hidden.

  hidden_names.py FILE...    prints FILE:LINE: NAME hides the NAME of line N; exit 1 when it finds one

It reads C++ as text, not as a compiler does: comments, strings and preprocessor lines are left
out, braces are counted, and a name counts as declared where a type, a pointer or a reference
comes before it and an initializer, a separator or the end of the declaration after it.
"""
import re
import sys

TOKEN = re.compile(r"[A-Za-z_]\w*|::|->|&&|\d[\w.']*|\S")
# What may stand before a name that is not declared there.
NOT_A_TYPE = {"return", "case", "goto", "throw", "delete", "new", "else", "do", "sizeof", "alignof", "decltype",
              "co_return", "co_yield", "co_await", "using", "namespace", "struct", "class", "enum", "union",
              "operator", "template", "typename", "public", "private", "protected", "noexcept", "if", "while",
              "for", "switch", "and", "or", "not"}
DECLARATION_ENDS = {"=", ";", ",", ")", "{", "[", ":", "("}


def code_of(text):
    """The text with comments, string and character literals and preprocessor lines blanked out,
    its lines kept where they were."""
    out, at, length = [], 0, len(text)
    while at < length:
        if text.startswith("//", at):
            end = text.find("\n", at)
            at = length if end < 0 else end
        elif text.startswith("/*", at):
            end = text.find("*/", at + 2)
            end = length if end < 0 else end + 2
            out.append("\n" * text.count("\n", at, end))
            at = end
        elif (match := re.match(r'(?:u8|[uUL])?R"([^(\s]*)\(', text[at:at + 40])):
            end = text.find(")" + match.group(1) + '"', at)
            end = length if end < 0 else end + len(match.group(1)) + 2
            out.append('""' + "\n" * text.count("\n", at, end))
            at = end
        elif text[at] in "\"'":
            quote, end = text[at], at + 1
            while end < length and text[end] != quote and text[end] != "\n":
                end += 2 if text[end] == "\\" else 1
            out.append(quote * 2)
            at = end + 1
        elif text[at] == "#" and text[text.rfind("\n", 0, at) + 1:at].strip() == "":
            end = at
            while True:  # a preprocessor line, with its continuations
                end = text.find("\n", end)
                if end < 0 or text[end - 1] != "\\":
                    break
                end += 1
            at = length if end < 0 else end
        else:
            out.append(text[at])
            at += 1
    return "".join(out)


def tokens(code):
    """(token, line, whether a space comes before it) for each token of the code."""
    found = []
    for number, line in enumerate(code.split("\n"), 1):
        found += [(match.group(0), number, match.start() == 0 or line[match.start() - 1] in " \t")
                  for match in TOKEN.finditer(line)]
    return found


def scopes(found):
    """For each token, the kind of scope it stands in: "namespace" (the file's own scope too),
    "class" or "block" (a function's body, a lambda's, an initializer's), and how deep in
    parentheses it is there."""
    stack, parens, kinds = ["namespace"], [0], []
    statement = []  # the tokens since the last ; { or } at this level
    for token, *_ in found:
        kinds.append((stack[-1], parens[-1]))
        if token == "(":
            parens[-1] += 1
        elif token == ")":
            parens[-1] = max(0, parens[-1] - 1)
        if token == "{":
            words = [word for word, _ in statement]
            if stack[-1] == "block" or parens[-1] > 0:
                kind = "block"
            elif words[:1] == ["namespace"] or (words[:1] == ["extern"] and "(" not in words):
                kind = "namespace"
            elif any(word in ("class", "struct", "union", "enum") for word in words) and "(" not in words:
                kind = "class"
            else:
                kind = "block"
            stack.append(kind)
            parens.append(0)
            statement = []
        elif token == "}":
            if len(stack) > 1:
                stack.pop()
                parens.pop()
            statement = []
        elif token == ";" and parens[-1] == 0:
            statement = []
        else:
            statement.append((token, None))
    return kinds


def globals_of(found, kinds):
    """{name: line} of the namespaces, namespace aliases and variables declared at namespace scope."""
    names = {}
    statement = []
    for index, (token, line, _) in enumerate(found):
        kind, depth = kinds[index]
        if kind != "namespace" or depth > 0:
            if kind == "namespace" and token in "()":
                statement.append((token, line))
            continue
        if token == "namespace" and index + 1 < len(found) and re.match(r"[A-Za-z_]\w*$", found[index + 1][0]):
            names.setdefault(found[index + 1][0], found[index + 1][1])
        if token in (";", "{", "}"):
            words = [word for word, _ in statement]
            if (token != "}" and words and words[0] not in ("using", "typedef", "namespace", "template", "static_assert",
                                                            "friend")
                    and not any(word in ("class", "struct", "union", "enum") for word in words)):
                # A variable: the name just before its initializer or its end, and no parameter list.
                cut = next((at for at, word in enumerate(words) if word in ("=", "[")), len(words))
                if "(" not in words[:cut] and cut > 1 and re.match(r"[A-Za-z_]\w*$", words[cut - 1]):
                    names.setdefault(words[cut - 1], statement[cut - 1][1])
            statement = []
        else:
            statement.append((token, line))
    return names


def hidden(text):
    """(line, name, line of the global) for each parameter or local of the code that has the name
    of a namespace, namespace alias or namespace-scope variable of the same code."""
    found = tokens(code_of(text))
    kinds = scopes(found)
    names = globals_of(found, kinds)
    hits = []
    for index, (token, line, _) in enumerate(found):
        if token not in names or index < 2 or index + 1 >= len(found):
            continue
        kind, depth = kinds[index]
        if kind == "namespace" and depth == 0 or kind == "class" and depth == 0:
            continue  # the global itself, or a member of a class
        before, after = found[index - 1][0], found[index + 1][0]
        if before in ("*", "&", "&&"):
            # Part of the type where it is written against it ("DWORD* status"); an operator
            # ("mode & READING") has a space on each side, and address-of a ( or , before it.
            typed = not found[index - 1][2] and re.match(r"[A-Za-z_>]", found[index - 2][0]) is not None
        else:
            typed = before == ">" or (re.match(r"[A-Za-z_]\w*$", before) is not None and before not in NOT_A_TYPE)
        if typed and after in DECLARATION_ENDS:
            hits.append((line, token, names[token]))
    return hits


def main(paths):
    status = 0
    for path in paths:
        with open(path, encoding="utf-8") as f:
            text = f.read()
        for line, name, declared in hidden(text):
            print(f"{path}:{line}: {name} hides the {name} of line {declared} (MSVC C4459)")
            status = 1
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
