"""What capsremap prints, as the user must see it, once for every test: each text is held once
a language, in texts.json beside this file (the C++ tests and the bench read the same file), and
the transcripts below are put together from it."""
import difflib
import json
import os
import re

DATA_FILE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "texts.json")
with open(DATA_FILE, encoding="utf-8") as _file:
    DATA = json.load(_file)

LANGUAGE = DATA["language prompt"]  # the texts of the language prompt, shown before any language is chosen
EN = DATA["en"]  # the catalogue, by message key
JA = DATA["ja"]
CATALOGUES = {"en": EN, "ja": JA}

LANGUAGE_PROMPT = "\n" + "\n".join((LANGUAGE["heading"], LANGUAGE["japanese"], LANGUAGE["english"],
                                    LANGUAGE["prompt"]))
INVALID_LANGUAGE = LANGUAGE["invalid"] + "\n"


def menu(texts):
    """The menu as it is shown, its heading's empty line first, up to the prompt."""
    return "\n".join(texts[key] for key in ("reassign_caps_lock", "enable_option", "disable_option", "quit_option",
                                            "select_operation"))


def lines(texts, *keys):
    """The texts of `keys`, each printed on a line of its own."""
    return "".join(texts[key] + "\n" for key in keys)


def no_rights(texts):
    """The notice without administrator rights, up to the prompt that waits for Enter."""
    return lines(texts, "admin_required", "run_as_admin") + texts["press_enter_to_exit"]


EN_MENU, JA_MENU = menu(EN), menu(JA)
EN_INVALID, JA_INVALID = lines(EN, "invalid_choice"), lines(JA, "invalid_choice")
EN_ASSIGNED, JA_ASSIGNED = (lines(texts, "success_assigned", "reboot_required") for texts in (EN, JA))
EN_RESET, JA_RESET = (lines(texts, "success_reset", "reboot_required") for texts in (EN, JA))
EN_ALREADY, JA_ALREADY = lines(EN, "info_already_reset"), lines(JA, "info_already_reset")
EN_DENIED, JA_DENIED = lines(EN, "error_permission"), lines(JA, "error_permission")
EN_NO_RIGHTS, JA_NO_RIGHTS = no_rights(EN), no_rights(JA)
EN_FAILED = EN["error_generic"].split("{e}")[0]  # then the failure's description


# The form of the description capsremap.exe gives a failed Windows call (system_text), which
# error_generic shows in place of {e}; its one test is SystemText's, and the tests and the docs'
# checks take it from here.
DESCRIPTION_FORM = "{text} (error {code})"


def failure_description(code=r"\d+"):
    """A pattern for that description: the system's text, on one line, for the code `code` (a
    pattern itself: any code, by default)."""
    return re.escape(DESCRIPTION_FORM).replace(re.escape("{text}"), r"[^\r\n]+").replace(re.escape("{code}"), str(code))


def failure_example(text, code):
    """The description with the system's text `text` for the code `code`, as an example shows it."""
    return DESCRIPTION_FORM.format(text=text, code=code)

# The last line of each: where the cursor waits for an answer.
EN_MENU_PROMPT = EN["select_operation"]
JA_MENU_PROMPT = JA["select_operation"]
EN_WAIT = EN["press_enter_to_exit"]
JA_WAIT = JA["press_enter_to_exit"]


def screen_lines(text):
    """A transcript as the lines a console shows: no line after the last line ending."""
    return text.rstrip("\n").split("\n")


def typed(prompt, answer):
    """A prompt's last line as the screen shows it once the answer is typed after it."""
    return prompt.rstrip() + " " + answer


def shown_lines(text):
    """`text` as lines to read, each line end written out (\\r, \\n) so that one that differs shows."""
    return [line.replace("\r", "\\r").replace("\n", "\\n") for line in text.splitlines(keepends=True)]


def printed_as_expected(expected, printed, holes=None):
    """None when `printed` is `expected` to its last character, where each key of `holes` that
    `expected` holds stands for what its pattern matches (a failure's description, a PC's name);
    else the two as a unified diff, line by line, line ends written out: what differs."""
    pattern = re.escape(expected)
    for hole, matching in (holes or {}).items():
        pattern = pattern.replace(re.escape(hole), matching)
    if re.fullmatch(pattern, printed, re.S):
        return None
    diff = difflib.unified_diff(shown_lines(expected), shown_lines(printed), "expected", "printed", lineterm="")
    return "\n".join(diff)
