#!/usr/bin/python3
"""The wizard as a screen reader sees it: started by accessibility_test.sh
under Xvfb with the desktop's accessibility bus, this reads the wizard's
accessible tree and drives it with the keyboard alone, from the welcome page
through the agreement to the end of a run, finished or failed.

    accessibility_test.py finished|failed
"""
import sys
import time

import pyatspi
from gi.repository import GLib

OUTCOME = sys.argv[1]
KEY_RETURN, KEY_TAB, KEY_SPACE = 0xFF0D, 0xFF09, 0x20
announced = []  # (role, name) of every accessible-name change, in order


def pump(seconds=0.05):
    context = GLib.MainContext.default()
    end = time.time() + seconds
    while True:
        while context.pending():
            context.iteration(False)
        if time.time() >= end:
            return
        time.sleep(0.01)


def wait_for(what, condition, seconds=120):
    end = time.time() + seconds
    while time.time() < end:
        pump()
        found = condition()
        if found:
            return found
    raise AssertionError("timed out waiting for " + what)


def check(condition, what):
    if not condition:
        raise AssertionError(what)


def showing(node):
    states = node.getState()
    return states.contains(pyatspi.STATE_SHOWING) and states.contains(pyatspi.STATE_VISIBLE)


def walk(node):
    yield node
    for child in node:
        if child is not None:
            yield from walk(child)


def app():
    for node in pyatspi.Registry.getDesktop(0):
        if node is not None and node.name == "zelfwupd":
            return node
    return None


def find(role, name=None, within=None, visible=True):
    for node in walk(within or app()):
        if node.getRole() != role or (name is not None and node.name != name):
            continue
        if not visible or showing(node):
            return node
    return None


def press(keysym):
    pyatspi.Registry.generateKeyboardEvent(keysym, None, pyatspi.KEY_SYM)
    pump(0.2)


def enabled(node):
    return node.getState().contains(pyatspi.STATE_ENABLED)


def focus_by_tab(target, tries=20):
    """Tabs through the page until target has the keyboard focus."""
    for _ in range(tries):
        if target.getState().contains(pyatspi.STATE_FOCUSED):
            return
        press(KEY_TAB)
    raise AssertionError("Tab never reaches " + target.name)


def on_name_changed(event):
    try:
        announced.append((event.source.getRole(), event.source.name))
    except Exception:  # the source may be gone already
        pass


pyatspi.Registry.registerEventListener(on_name_changed, "object:property-change:accessible-name")
wait_for("the wizard", app, 60)

# the welcome page: named, with its model lines, Next on
welcome = wait_for("the welcome page", lambda: find(pyatspi.ROLE_FILLER, "Welcome"))
check(find(pyatspi.ROLE_LABEL, "This update is intended for: 2731", welcome), "the package's model line")
check(find(pyatspi.ROLE_LABEL, "Connected unit: 2731", welcome), "the unit's model line")
check(find(pyatspi.ROLE_LABEL, "Maker's web site", welcome), "the web address has a name")
next_button = find(pyatspi.ROLE_PUSH_BUTTON, "Next >")
wait_for("Next on", lambda: enabled(next_button))
press(KEY_RETURN)

# the agreement: Next off until the check box is ticked, from the keyboard
agreement = wait_for("the agreement page", lambda: find(pyatspi.ROLE_FILLER, "Agreement"))
check(find(pyatspi.ROLE_LABEL, "Agreement text", agreement) or find(None, "Agreement text", agreement),
      "the agreement's text has a name")
agree = find(pyatspi.ROLE_CHECK_BOX, "I Agree", agreement)
check(agree, "the check box is named")
check(not agree.getState().contains(pyatspi.STATE_CHECKED), "the box starts unticked")
wait_for("Next off", lambda: not enabled(next_button))
focus_by_tab(agree)
press(KEY_SPACE)
wait_for("the box ticked", lambda: agree.getState().contains(pyatspi.STATE_CHECKED))
wait_for("Next on", lambda: enabled(next_button))
press(KEY_RETURN)

# the progress page: every control named, the bars with their values
progress = wait_for("the progress page", lambda: find(pyatspi.ROLE_FILLER, "Update progress"))
overall = find(pyatspi.ROLE_PROGRESS_BAR, "Whole update", progress)
phase = find(pyatspi.ROLE_PROGRESS_BAR, "Current step", progress)
check(overall and phase, "both bars are named")
check(find(pyatspi.ROLE_TEXT, "Details", progress), "the detail box is named")


def step_icon(state_words):
    return [node.name for node in walk(progress)
            if node.getRole() in (pyatspi.ROLE_LABEL, pyatspi.ROLE_ICON, pyatspi.ROLE_IMAGE)
            and node.name.endswith(": " + state_words)]


if OUTCOME == "finished":
    finish = wait_for("Finish on", lambda: (lambda b: b if b and enabled(b) else None)(
        find(pyatspi.ROLE_PUSH_BUTTON, "Finish")))
    check(len(step_icon("done")) + len(step_icon("finished with a warning")) == 4,
          "every step says how it ended: %s" % step_icon("done"))
    check(overall.queryValue().currentValue == 100, "the whole update reads 100")
    # what was announced while it ran: the status line's texts and the steps' states
    names = [name for _, name in announced]
    # the page shows the latest status at display rate: some of these, at least, were seen
    statuses = {"Connecting to the unit...", "Connected to the unit", "Checking the unit model...",
                "Copying file...", "Ready"}
    check(statuses & set(names), "the status was announced: %s" % names[:20])
    check(any(name.endswith(": in progress") for name in names), "a running step was announced")
    check(any(name.endswith(": done") for name in names), "a finished step was announced")
    # the detail box keeps Enter for itself: Finish is reached by Tab
    focus_by_tab(finish)
    press(KEY_SPACE)
else:
    cancel = wait_for("Cancel shown", lambda: find(pyatspi.ROLE_PUSH_BUTTON, "Cancel"))
    status = wait_for("the failed status", lambda: find(pyatspi.ROLE_LABEL, "The update failed.", progress))
    check(status.description == "Status", "the status line says what it is")
    check(len(step_icon("failed")) == 1, "one step says it failed: %s" % step_icon("failed"))
    check(not step_icon("in progress"), "no step still reads as running")
    for bar in (overall, phase):
        check(bar.queryValue().currentValue < 100, "a failed run's bar is not full")
        check(bar.description == "failed", "a failed run's bar says so")
    details = find(pyatspi.ROLE_TEXT, "Details", progress).queryText()
    text = details.getText(0, details.characterCount)
    check("What the update reported:" in text, "the report is in the detail box: " + text)
    check(("The update failed.") in [name for _, name in announced], "the failure was announced")
    check(enabled(cancel), "Cancel is there to leave by")
    focus_by_tab(cancel)
    press(KEY_SPACE)

wait_for("the wizard to close", lambda: app() is None, 30)
print("ok", OUTCOME)
