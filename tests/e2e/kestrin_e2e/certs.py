"""A throw-away certificate authority and one server certificate for the test hosts."""

import os
import subprocess

# Every name the fake service answers for. elsewhere.test stands for "some outside site": it
# resolves to the fake service too, so a navigation that should have been cancelled would show
# up in the service's request log.
SERVICE_NAMES = (
    "app.kestrin.test",
    "api.kestrin.test",
    "book.kestrin.test",
    "galleries.kestrin.test",
    "sites.kestrin.test",
    "kestrin.test",
    "elsewhere.test",
)


def _openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.PIPE, timeout=60)


def make_certificates(folder, names=SERVICE_NAMES):
    """Creates ca.pem, server.pem and server.key in `folder`; returns their paths."""
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "ca.ext"), "w", encoding="ascii") as f:
        f.write("basicConstraints=critical,CA:TRUE\n"
                "keyUsage=critical,keyCertSign,cRLSign\n"
                "subjectKeyIdentifier=hash\n")
    with open(os.path.join(folder, "server.ext"), "w", encoding="ascii") as f:
        f.write("basicConstraints=critical,CA:FALSE\n"
                "keyUsage=critical,digitalSignature\n"
                "extendedKeyUsage=serverAuth\n"
                "subjectKeyIdentifier=hash\n"
                "authorityKeyIdentifier=keyid\n"
                "subjectAltName=" + ",".join("DNS:" + n for n in names) + "\n")
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    _openssl("req", "-new", *ec, "-keyout", "ca.key", "-out", "ca.csr",
             "-subj", "/CN=Kestrin end-to-end test CA", cwd=folder)
    _openssl("x509", "-req", "-in", "ca.csr", "-signkey", "ca.key", "-days", "2",
             "-extfile", "ca.ext", "-out", "ca.pem", cwd=folder)
    _openssl("req", "-new", *ec, "-keyout", "server.key", "-out", "server.csr",
             "-subj", "/CN=" + names[0], cwd=folder)
    _openssl("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
             "-CAcreateserial", "-days", "2", "-extfile", "server.ext", "-out", "server.pem",
             cwd=folder)
    return {name: os.path.join(folder, name) for name in ("ca.pem", "server.pem", "server.key")}
