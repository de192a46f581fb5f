"""The window's GTK menu bar, driven as a person does: a click on a menu's title, a click on an
item of the menu that opens. Titles and items are found on the screen as runs of text pixels
(the order of menus and items is the program's fixed one), so no accessibility bus is needed.
"""

import time

from . import procs
from .x11 import Image

TEXT_THRESHOLD = 110  # a pixel with a channel darker than this is text


class MenuBar:
    def __init__(self, x11, pid, window):
        self.x11 = x11
        self.pid = pid
        self.window = window

    def _strip(self):
        info = self.x11.info(self.window)
        if info is None or not info.viewable:
            raise AssertionError(f"the window is not shown: {info}")
        return info, self.x11.capture(info.x, info.y, info.width, 48)

    def titles(self):
        """Screen boxes (x0, x1, y) of the menu titles, left to right."""
        info, strip = self._strip()
        rows = Image.bands(strip.dark_rows(TEXT_THRESHOLD), min_gap=3)
        if not rows or rows[0][0] > 24:
            raise AssertionError("no menu bar text at the top of the window")
        top, bottom = rows[0]
        band = Image(strip.x, strip.y + top, strip.width, bottom - top + 1,
                     strip.data[top * strip.width * 3:(bottom + 1) * strip.width * 3])
        columns = Image.bands(band.dark_columns(TEXT_THRESHOLD), min_gap=9)
        y = info.y + (top + bottom) // 2
        return [(info.x + a, info.x + b, y) for a, b in columns]

    def _popups(self):
        return [i for i in self.x11.visible_windows_of(self.pid) if i.window != self.window]

    def open(self, title_index):
        """Clicks the title of menu `title_index`; returns the menu's window info."""
        titles = self.titles()
        if title_index >= len(titles):
            raise AssertionError(f"menu {title_index} asked for; the bar shows {len(titles)}")
        x0, x1, y = titles[title_index]
        before = {i.window for i in self._popups()}
        self.x11.click((x0 + x1) // 2, y)
        popup = procs.wait_until(
            lambda: next((i for i in self._popups() if i.window not in before), None), 15,
            f"menu {title_index} to open")
        time.sleep(0.3)  # the menu's first frame
        return self.x11.info(popup.window)

    def items(self, popup):
        """Screen centres of the items of an open menu, top to bottom (separators skipped)."""
        image = self.x11.capture_window(popup)
        rows = Image.bands(image.dark_rows(TEXT_THRESHOLD), min_gap=6)
        return [(popup.x + popup.width // 2, popup.y + (a + b) // 2) for a, b in rows]

    def choose(self, title_index, item_index):
        """Opens menu `title_index` and clicks its item `item_index` (both from 0)."""
        popup = self.open(title_index)
        items = self.items(popup)
        if item_index >= len(items):
            raise AssertionError(f"item {item_index} asked for; the menu shows {len(items)}")
        x, y = items[item_index]
        self.x11.move_pointer(x, y)
        time.sleep(0.2)
        self.x11.click(x, y)
        procs.wait_until(lambda: not any(i.window == popup.window for i in self._popups()), 15,
                         "the menu to close")

    def open_with_keyboard(self):
        """F10 opens the first menu with the keyboard; arrows and Return go on from there."""
        self.x11.focus(self.window)
        before = {i.window for i in self._popups()}
        self.x11.key("F10")
        procs.wait_until(lambda: any(i.window not in before for i in self._popups()), 15,
                         "F10 to open the first menu")
        time.sleep(0.3)
