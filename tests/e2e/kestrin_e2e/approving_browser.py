"""The demo's default browser, for the sign-in (run with /usr/bin/python3):

    approving_browser.py KESTRIN ADDRESS...

For the service's authorize page it does what a person's browser does once the person has
signed in there: it asks the page, which approves the request and redirects to the deep link
kestrin://auth/callback?state=...&code=..., and hands that link to the desktop, which launches
KESTRIN with it (the running program gets it as a later launch). Other addresses are only
recorded (by the script that starts this one).

It takes a moment first, as a person signing in would, so that the window's sign-in card can
be seen.
"""

import os
import sys
import time
import urllib.parse

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

from kestrin_e2e import signin_pages  # noqa: E402

THINKING_TIME = 3.0  # seconds the "person" takes to sign in


def main():
    kestrin, addresses = sys.argv[1], sys.argv[2:]
    for address in addresses:
        parts = urllib.parse.urlsplit(address)
        if (parts.scheme, parts.hostname, parts.path) != (
                "https", signin_pages.APP_HOST, signin_pages.AUTHORIZE_PATH):
            continue
        time.sleep(THINKING_TIME)
        try:
            callback = signin_pages.approve(address)
        except (OSError, ValueError, RuntimeError) as e:
            print(f"demo browser: the authorize page could not be opened: {e}", file=sys.stderr)
            return 1
        if not callback.startswith(signin_pages.REDIRECT_URI + "?"):
            print("demo browser: the authorize page sent the browser elsewhere", file=sys.stderr)
            return 1
        print("demo browser: sign-in approved; opening Kestrin with the callback",
              file=sys.stderr)
        os.execv(kestrin, [kestrin, callback])
    return 0


if __name__ == "__main__":
    sys.exit(main())
