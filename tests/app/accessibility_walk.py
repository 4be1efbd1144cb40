#!/usr/bin/python3
"""The program as a screen reader meets it, through AT-SPI (pyatspi).

Started by accessibility_test.sh on an X display with a session bus and an accessibility bus of
the test's own. Starts the program on a catalogue with a stored password, drives it with the
keyboard (xdotool) the way a blind user would, and at every window (the main window, the
Modify and the Add dialog, the connect's password prompt):
- every focusable control has the role and the name the table below expects;
- the tree, and every event the program sends while passwords are shown and typed, holds
  neither the stored nor the typed password.
Every wait is bounded. Usage: accessibility_walk.py PROGRAM WORK_FOLDER WITH_CLIENT(yes|no)
"""
import os
import subprocess
import sys
import time

import pyatspi
from gi.repository import GLib

PROGRAM, WORK, WITH_CLIENT = sys.argv[1], sys.argv[2], sys.argv[3] == "yes"
STORED = "S3cr3t-Stored!"
TYPED = "Typed-Pw9"
SECRETS = (STORED, TYPED)

# What a screen reader must find, written from the design: (role, name) of each focusable
# control. The drop-down's name is its current item (Qt's rule on Linux); its label comes as
# the labelled-by relation and its description repeats the item.
BOXES = [("text", "主机名称"), ("text", "主机地址"), ("text", "主机端口"), ("text", "管理帐号"),
         ("password text", "登录密码"), ("combo box", "自适应")]
EXPECTED = {
    "main": [("push button", "连接"), ("push button", "添加"), ("push button", "修改"),
             ("push button", "删除"), ("LIST", "主机列表")],
    "修改": BOXES + [("push button", "修改"), ("push button", "取消")],
    "添加3389": BOXES + [("push button", "添加"), ("push button", "取消")],
    # The account is shown as text that can be selected with the mouse, and so takes a click's focus.
    "输入密码": [("label", "Administrator"), ("password text", "登录密码"), ("push button", "确定"),
             ("push button", "取消")],
}
# A report-style list: Qt's tree view is a tree table (Qt 6.4) or a tree.
LIST_ROLES = ("tree table", "tree", "table", "list")

failures = []
seen_strings = []  # (where, text) of everything read from the tree and the events
password_events = 0
focused = {"name": None, "role": None}


def fail(message):
    failures.append(message)
    print("FAIL: " + message, flush=True)


def pump(seconds=0.0):
    context = GLib.MainContext.default()
    end = time.monotonic() + seconds
    while True:
        while context.pending():
            context.iteration(False)
        if time.monotonic() >= end:
            return
        time.sleep(0.01)


def wait_for(condition, what, seconds=10):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        pump()
        try:
            result = condition()
        except Exception:  # an object that went away while it was read
            result = None
        if result:
            return result
        time.sleep(0.02)
    fail("timed out waiting for " + what)
    raise SystemExit(finish())


def safe(read, default=""):
    try:
        return read()
    except Exception:
        return default


# Newer AT-SPI (Debian 13's) calls a push button's role "button"; the tables use the older name.
ROLE_NAMES = {"button": "push button"}


def role_name(accessible):
    name = safe(accessible.getRoleName)
    return ROLE_NAMES.get(name, name)


def on_event(event):
    global password_events
    source = event.source
    role = role_name(source) if source else ""
    where = "event %s from %s %r" % (event.type, role, safe(lambda: source.name) if source else "")
    if isinstance(event.any_data, str):
        seen_strings.append((where, event.any_data))
        if role == "password text" and str(event.type).startswith("object:text-changed"):
            password_events += 1
            if any(c in STORED + TYPED for c in event.any_data):
                fail("%s carries password characters: %r" % (where, event.any_data))
    if source is not None:
        seen_strings.append((where, safe(lambda: source.name)))
        seen_strings.append((where, safe(lambda: source.description)))
    if str(event.type).startswith("object:state-changed:focused") and event.detail1 == 1:
        focused["name"] = safe(lambda: source.name)
        focused["role"] = role
        focused["object"] = source


def key(*keys):
    subprocess.run(["xdotool", "key", "--clearmodifiers", *keys], check=True)


def press(keys, name, role=None):
    """Presses `keys` and waits for the focus to reach the control called `name`."""
    if isinstance(keys, str):
        keys = [keys]
    focused["name"] = None
    key(*keys)
    wait_for(lambda: focused["name"] == name and (role is None or focused["role"] == role),
             "the focus on %s %r after %s (it is on %s %r)" % (role or "", name, " ".join(keys),
                                                               focused["role"], focused["name"]))


def application():
    desktop = pyatspi.Registry.getDesktop(0)
    for app in desktop:
        if app is not None and safe(lambda: app.get_process_id(), -1) == program.pid:
            return app
    return None


def window(title_start):
    app = application()
    if app is None:
        return None
    for child in app:
        if child is not None and safe(lambda: child.name).startswith(title_start) and \
                child.getState().contains(pyatspi.STATE_SHOWING):
            return child
    return None


def text_of(accessible):
    text = safe(accessible.queryText, None)
    return safe(lambda: text.getText(0, -1)) if text is not None else ""


def walk(root, label):
    """The focusable controls below `root` (not inside lists, drop-downs and menus) as
    (role, name, accessible), and every string of the tree noted."""
    controls = []

    def visit(node, depth):
        if node is None or depth > 20:
            return
        role = role_name(node)
        where = "%s: %s %r" % (label, role, safe(lambda: node.name))
        seen_strings.extend([(where, safe(lambda: node.name)), (where, safe(lambda: node.description)),
                             (where, text_of(node))])
        value = safe(node.queryValue, None)
        if value is not None:
            seen_strings.append((where, str(safe(lambda: value.currentValue))))
        state = node.getState()
        if node is not root and state.contains(pyatspi.STATE_FOCUSABLE) and state.contains(pyatspi.STATE_SHOWING):
            controls.append((role, safe(lambda: node.name), node))
        if role in LIST_ROLES + ("combo box", "menu"):
            return
        for child in node:
            visit(child, depth + 1)

    visit(root, 0)
    return controls


def check_window(root, which):
    controls = walk(root, which)
    found = sorted(("LIST" if role in LIST_ROLES else role, name) for role, name, _ in controls)
    wanted = sorted(EXPECTED[which])
    if found != wanted:
        fail("%s: focusable controls %s, expected %s" % (which, found, wanted))
    for role, name, node in controls:
        if not name:
            fail("%s: a %s without a name" % (which, role))
        if role == "combo box":
            labels = [target.name for relation in node.getRelationSet()
                      if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY
                      for target in (relation.getTarget(i) for i in range(relation.getNTargets()))]
            if labels != ["分辨率"]:
                fail("%s: the drop-down is labelled by %s, not 分辨率" % (which, labels))
            if node.description != name:
                fail("%s: the drop-down's description %r is not its item %r" % (which, node.description, name))
        if role == "password text" and which == "输入密码" and not node.description.startswith("连接到 "):
            fail("%s: the password box is described by %r" % (which, node.description))
    print("ok: %s: %s" % (which, ", ".join("%s %s" % pair for pair in found)), flush=True)
    return {name: node for _, name, node in controls}


def characters(node):
    return safe(lambda: node.queryText().characterCount, -1)


def finish():
    for where, text in seen_strings:
        for secret in SECRETS:
            if text and secret in text:
                fail("%s holds a password: %r" % (where, text))
    if password_events == 0:
        fail("no text event came from a password box: the events were not heard")
    else:
        print("ok: %d text events of password boxes heard, none with the password; "
              "%d strings of the tree and the events read, none with one" % (password_events, len(seen_strings)))
    try:
        program.terminate()
        program.wait(10)
    except Exception:
        program.kill()
    return 1 if failures else 0


with open(os.path.join(WORK, "program", "rdp.dat"), "w", newline="") as catalogue:
    catalogue.write("web01|10.0.0.21|3389|Administrator|%s|0\r\nnopass|127.0.0.1|3389|Administrator||0\r\n" % STORED)

pyatspi.Registry.registerEventListener(on_event, "object:text-changed", "object:state-changed:focused",
                                       "object:property-change", "object:text-caret-moved", "focus:",
                                       "object:value-changed", "window")
log = open(os.path.join(WORK, "program.log"), "w")
program = subprocess.Popen([os.path.join(WORK, "program", "rdpbatch")], stdout=log, stderr=log)

main = wait_for(lambda: window("岚隼3389批量管理工具"), "the main window in the accessibility tree", 30)
main_controls = check_window(main, "main")
wait_for(lambda: main_controls["连接"].getState().contains(pyatspi.STATE_FOCUSED) or focused["name"] == "连接",
         "the focus on 连接 at the start")

# Into the list; the first Down selects the first row; Tab to 修改 in the design's order;
# Enter on the focused button opens the Modify dialog, filled with the stored password.
press("Tab", "主机列表")
key("Down")
press("Tab", "添加")
press("Tab", "删除")
press("Tab", "修改")
key("Return")
modify = wait_for(lambda: window("修改"), "the Modify dialog after Enter on 修改 (was the first row selected by Down?)")
modify_controls = check_window(modify, "修改")
# The keyboard is the dialog's once its first box has the focus.
wait_for(lambda: focused["name"] == "主机名称", "the focus in the Modify dialog's name box")
password_box = modify_controls["登录密码"]
if characters(password_box) != len(STORED):
    fail("the Modify dialog's password box holds %d characters, not the stored password's %d"
         % (characters(password_box), len(STORED)))
for name in ("主机地址", "主机端口", "管理帐号", "登录密码"):
    press("Tab", name)
key("End")
subprocess.run(["xdotool", "type", "--delay", "20", TYPED], check=True)
wait_for(lambda: characters(password_box) == len(STORED) + len(TYPED), "the typed password in the box")
# Enter in a box does not confirm and Esc does not close: the dialog still takes the Tab after them.
key("Return", "Escape")
press("Tab", "修改", "push button")
press("Tab", "取消")
key("Return")
wait_for(lambda: window("修改") is None, "the Modify dialog to close on Enter on 取消")
wait_for(lambda: focused["name"] == "修改", "the focus back on 修改 after the dialog")

press(["shift+Tab"], "删除")
press(["shift+Tab"], "添加")
key("Return")
add = wait_for(lambda: window("添加3389"), "the Add dialog after Enter on 添加")
check_window(add, "添加3389")
wait_for(lambda: focused["name"] == "主机名称", "the focus in the Add dialog's name box")
key("Escape")  # does not close the dialog
for name in ("主机地址", "主机端口", "管理帐号", "登录密码", "添加", "取消"):
    press("Tab", name)
key("Return")
wait_for(lambda: window("添加3389") is None, "the Add dialog to close on Enter on 取消")
wait_for(lambda: focused["name"] == "添加", "the focus back on 添加 after the dialog")

# The pop-up menu from the keyboard: at the current row, named, its first item active.
press(["shift+Tab"], "主机列表")
focused["name"] = None
key("shift+F10")
# Qt leaves pop-up menus out of the tree of windows: the menu is met through its active item,
# which takes the focus.
wait_for(lambda: focused["name"] == "连接" and focused["role"] == "menu item",
         "连接 active in a pop-up menu after Shift+F10 (the focus is on %s %r)" % (focused["role"], focused["name"]))
menu = focused["object"].parent
if role_name(menu) not in ("menu", "popup menu") or menu.name != "主机操作":
    fail("the pop-up menu is a %s named %r" % (role_name(menu), menu.name))
key("Escape")


def menu_closed():
    try:
        return not menu.getState().contains(pyatspi.STATE_SHOWING)
    except Exception:  # gone with the menu
        return True


wait_for(menu_closed, "the pop-up menu to close on Esc")
print("ok: Shift+F10 opens the menu %r with 连接 active" % menu.name, flush=True)

if WITH_CLIENT:
    # The second host has no password: Enter in the list connects, and the client's password
    # is asked first.
    key("Down")
    key("Return")
    prompt = wait_for(lambda: window("输入密码"), "the password prompt after Enter on a host without a password")
    prompt_controls = check_window(prompt, "输入密码")
    wait_for(lambda: focused["name"] == "登录密码", "the focus in the prompt's password box")
    subprocess.run(["xdotool", "type", "--delay", "20", TYPED], check=True)
    wait_for(lambda: characters(prompt_controls["登录密码"]) == len(TYPED), "the typed password in the prompt")
    key("Escape")
    wait_for(lambda: window("输入密码") is None, "the prompt to close on Esc")
else:
    print("SKIP-PART: no xfreerdp, so no password prompt", flush=True)

sys.exit(finish())
