#!/usr/bin/env python3
"""Reads sway's window tree (swaymsg -t get_tree, on stdin) for the Wayland tests.

  sway_windows.py focused              prints the focused window's app_id
  sway_windows.py find APP_ID PREFIX   prints, for the first window of APP_ID whose title starts
                                       with PREFIX, shell assignments: win_x win_y win_width
                                       win_height win_floating win_sticky win_focused
                                       (1 or 0); exits 1 when there is none
  sway_windows.py workspace APP_ID PREFIX
                                       prints the name of the workspace that window is on
"""
import json
import sys


def windows(node, floating=False, workspace=None):
    if node.get("type") == "workspace":
        workspace = node.get("name")
    if node.get("app_id") is not None:
        yield node, floating, workspace
    for child in node.get("nodes", []):
        yield from windows(child, floating, workspace)
    for child in node.get("floating_nodes", []):
        yield from windows(child, True, workspace)


def main():
    tree = json.load(sys.stdin)
    if sys.argv[1] == "focused":
        for node, _, _ in windows(tree):
            if node.get("focused"):
                print(node["app_id"])
        return 0
    if sys.argv[1] in ("find", "workspace"):
        app_id, prefix = sys.argv[2], sys.argv[3]
        for node, floating, workspace in windows(tree):
            if node["app_id"] == app_id and (node.get("name") or "").startswith(prefix):
                if sys.argv[1] == "workspace":
                    print(workspace)
                    return 0
                rect = node["rect"]
                print(f"win_x={rect['x']} win_y={rect['y']} win_width={rect['width']} "
                      f"win_height={rect['height']} win_floating={int(floating)} "
                      f"win_sticky={int(bool(node.get('sticky')))} "
                      f"win_focused={int(bool(node.get('focused')))}")
                return 0
        return 1
    return 2


sys.exit(main())
