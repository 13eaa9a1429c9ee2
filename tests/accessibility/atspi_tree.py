#!/usr/bin/python3
"""The program's accessibility tree as a screen reader walks it over AT-SPI.

    atspi_tree.py PROGRAM SOUNDS_DIR dump    prints the tree at start: role, name, text where
                                             it differs, relations, "(not showing)" for what
                                             is hidden
    atspi_tree.py PROGRAM SOUNDS_DIR check   checks the names, the reading order, a press and
                                             the help text (INFO pressed through its AT-SPI
                                             action, as a screen reader user does), then
                                             prints the tree

Runs in an AT-SPI session (with-atspi.sh). Starts the program in a copy of a few of the sounds
and ends it when done. Waits for states (the program on the bus, its window filled, a name
changed); a state that has not come within WAIT_SECONDS ends the run, saying what it was.
"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

import pyatspi

POLL_SECONDS = 0.05
# Far more than any state takes to come, even on a busy machine.
WAIT_SECONDS = 60


SOUNDS = ['tone330.wav', 'tone440_s16.wav', 'tone550.wav']
PROGRAM = None


def wait_for(what, condition):
    # Said first, so that a run ended by the caller's timeout shows what never came.
    print(f'waiting for {what}', file=sys.stderr, flush=True)
    deadline = time.monotonic() + WAIT_SECONDS
    while True:
        result = condition()
        if result:
            return result
        if PROGRAM is not None and PROGRAM.poll() is not None:
            sys.exit(f'the program ended while waiting for {what}')
        if time.monotonic() > deadline:
            sys.exit(f'gave up after {WAIT_SECONDS} s waiting for {what}')
        time.sleep(POLL_SECONDS)


def children(node):
    return [node.getChildAtIndex(i) for i in range(node.childCount)]


def text_of(node):
    try:
        text = node.queryText()
    except NotImplementedError:
        return None
    return text.getText(0, -1)


def showing(node):
    return node.getState().contains(pyatspi.STATE_SHOWING)


def labelled_by(node):
    names = []
    for relation in node.getRelationSet():
        if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY:
            names += [relation.getTarget(i).name for i in range(relation.getNTargets())]
    return names


def label_for(node):
    names = []
    for relation in node.getRelationSet():
        if relation.getRelationType() == pyatspi.RELATION_LABEL_FOR:
            names += [relation.getTarget(i).name for i in range(relation.getNTargets())]
    return names


def application(pid):
    """The program's application on the bus, once its window is filled with its controls."""
    def found():
        desktop = pyatspi.Registry.getDesktop(0)
        for app in children(desktop):
            if app is not None and app.get_process_id() == pid:
                windows = children(app)
                if windows and all_nodes(windows[0], 'push button'):
                    return app
        return None
    return wait_for('the application on the bus', found)


def all_nodes(node, role=None):
    found = []
    for child in children(node):
        if child is None:
            continue
        if role is None or child.getRoleName() == role:
            found.append(child)
        found += all_nodes(child, role)
    return found


def one_line(text):
    return text.replace('\r', '\\r').replace('\n', '\\n')


def dump(node, depth=0, out=sys.stdout):
    line = '  ' * depth + node.getRoleName() + ' "' + one_line(node.name) + '"'
    text = text_of(node)
    if text is not None and text != node.name:
        line += ' text="' + one_line(text) + '"'
    if label_for(node):
        line += ' label-for=' + ','.join('"' + n + '"' for n in label_for(node))
    if labelled_by(node):
        line += ' labelled-by=' + ','.join('"' + n + '"' for n in labelled_by(node))
    if not showing(node):
        line += ' (not showing)'
    print(line, file=out)
    for child in children(node):
        if child is not None:
            dump(child, depth + 1, out)


def controls(window):
    """The window's controls in reading order: everything but fillers, scroll parts and entries."""
    skipped = {'filler', 'scroll bar', 'list item', 'panel'}
    return [n for n in all_nodes(window) if n.getRoleName() not in skipped]


def check(app):
    failures = []

    def expect(what, actual, expected):
        if actual != expected:
            failures.append(f'{what}: got {actual!r}, expected {expected!r}')

    window = children(app)[0]
    expect('window role', window.getRoleName(), 'frame')
    expect('window name', window.name.startswith('Zirvel'), True)

    # Column by column, left to right: STOP, the name label, the list; the help text stands in
    # column 4's place; INFO last.
    expected = []
    for column in range(1, 5):
        expected += [('push button', f'STOP column {column}'), ('label', ''),
                     ('list', f'column {column}')]
    expected += [('label', ''), ('push button', 'INFO')]
    nodes = controls(window)
    expect('controls in reading order', [(n.getRoleName(), n.name) for n in nodes], expected)
    if failures:
        return failures

    labels = [n for n in nodes if n.getRoleName() == 'label']
    lists = [n for n in nodes if n.getRoleName() == 'list']
    for column, (label, lst) in enumerate(zip(labels, lists), start=1):
        expect(f'column {column} label is for', label_for(label), [lst.name])
        expect(f'column {column} list showing', showing(lst), True)
    help_label = labels[4]
    expect('help text showing at start', showing(help_label), False)

    # A press on column 2's first entry, as the mouse gives it: the label's name follows.
    entry = children(lists[1])[0]
    x, y, width, height = entry.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    pyatspi.Registry.generateMouseEvent(x + width // 2, y + height // 2, 'b1c')
    wait_for('the name of what column 2 plays', lambda: labels[1].name == entry.name)
    expect('column 2 label text', text_of(labels[1]), entry.name)

    info = [n for n in nodes if n.name == 'INFO'][0]
    info.queryAction().doAction(0)
    wait_for('the help text', lambda: text_of(help_label) and showing(help_label))
    expect('help text first line', text_of(help_label).split('\n')[0], 'Het programma ZIRVEL')
    expect('help text lines', len(text_of(help_label).split('\n')), 12)
    expect('help text name', help_label.name, text_of(help_label))
    expect('column 4 list showing with the help text', showing(lists[3]), False)
    return failures


def main():
    global PROGRAM
    program, sounds_from, mode = sys.argv[1:4]
    with tempfile.TemporaryDirectory() as sounds:
        for name in SOUNDS:
            shutil.copy(os.path.join(sounds_from, name), sounds)
        environment = dict(os.environ, SDL_AUDIODRIVER='dummy', LANGUAGE='', LC_ALL='C.UTF-8')
        PROGRAM = subprocess.Popen([os.path.abspath(program)], cwd=sounds, env=environment)
        try:
            app = application(PROGRAM.pid)
            failures = check(app) if mode == 'check' else []
            dump(app)
        finally:
            PROGRAM.terminate()
            status = PROGRAM.wait()
    # SIGTERM ends the program as that signal would, after its usual clean-up; anything else
    # (a crash, a sanitizer's report) is a failure.
    if status != -signal.SIGTERM:
        failures.append(f'the program ended with status {status} instead of by SIGTERM')
    for failure in failures:
        print('FAIL ' + failure, file=sys.stderr)
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
