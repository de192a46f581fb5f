"""End-to-end harness for the kestrin program.

The runner (tests/e2e/run) re-executes itself in a private mount, network and PID namespace,
sets up name resolution, a test CA, Xvfb and the fake Kestrin service there, and then runs the
test modules beside it. Each test gets a fresh desktop session: a private D-Bus session bus, a
recording notification server, a fake default browser and fresh HOME and XDG folders.
"""
