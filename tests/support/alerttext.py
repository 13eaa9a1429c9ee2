#!/usr/bin/python3
"""Waits until the program with the given process id shows an alert (an error box) and prints
the alert's text, as a screen reader reads it through AT-SPI. Gives up after WAIT_SECONDS, or
after the seconds given after the process id."""
import sys
import time

import pyatspi

# Far more than an error box takes to show, even on a busy machine.
WAIT_SECONDS = 60


def nodes(node):
    yield node
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is not None:
            yield from nodes(child)


def alert_text(pid):
    for app in pyatspi.Registry.getDesktop(0):
        if app is None or app.get_process_id() != pid:
            continue
        for node in nodes(app):
            if node.getRoleName() == "alert":
                labels = [n.name for n in nodes(node) if n.getRoleName() == "label" and n.name]
                if labels:
                    return labels[0]
    return None


def main():
    pid = int(sys.argv[1])
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else WAIT_SECONDS
    deadline = time.monotonic() + seconds
    while True:
        try:
            text = alert_text(pid)
        except Exception:  # the tree changes while it is read: read it again
            text = None
        if text is not None:
            print(text)
            return
        if time.monotonic() > deadline:
            sys.exit(f'gave up after {seconds:g} s waiting for the error box of process {pid}')
        time.sleep(0.05)


main()
