#!/usr/bin/python3
"""Waits until the program with the given process id shows an alert (an error box) and prints
the alert's text, as a screen reader reads it through AT-SPI."""
import sys
import time

import pyatspi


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
    while True:
        try:
            text = alert_text(pid)
        except Exception:  # the tree changes while it is read: read it again
            text = None
        if text is not None:
            print(text)
            return
        time.sleep(0.05)


main()
