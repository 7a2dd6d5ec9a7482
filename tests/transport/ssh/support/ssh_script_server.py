#!/usr/bin/python3
"""Scripted SSH-2 server for the transport tests, built on paramiko.

Accepts one connection on 127.0.0.1 (port printed as "PORT <n>" on stdout), identifies itself
with --ident, optionally ends that line with LF alone, and runs one authentication script.
Everything the client showed is written to --record: its identification line with the
exact line ending, the name-lists of its KEXINIT, the keyboard-interactive responses and the
methods it tried, in order.
"""
import argparse
import os
import socket
import sys
import threading

import paramiko
from paramiko.message import Message

KEX_FIELDS = ["kex", "hostkey", "cipher_cs", "cipher_sc", "mac_cs", "mac_sc",
              "comp_cs", "comp_sc", "lang_cs", "lang_sc"]

record = {"ident": None, "kexinit": None, "attempts": [], "responses": []}
args = None


def save():
    """One "key value" per line: ident_hex, kex_<field>, attempt, response (fields joined by |)."""
    lines = []
    if record["ident"] is not None:
        lines.append("ident_hex " + record["ident"].encode("latin-1").hex())
    for name, values in (record["kexinit"] or {}).items():
        lines.append("kex_%s %s" % (name, ",".join(values)))
    lines += ["attempt " + a for a in record["attempts"]]
    lines += ["response " + "|".join(r) for r in record["responses"]]
    with open(args.record + ".tmp", "w") as f:
        f.write("\n".join(lines) + "\n")
    os.replace(args.record + ".tmp", args.record)


_orig_parse_kex_init = paramiko.Transport._parse_kex_init


def _recording_parse_kex_init(self, m):
    copy = Message(m.asbytes())
    copy.get_bytes(16)
    if record["kexinit"] is None:
        record["kexinit"] = {name: copy.get_list() for name in KEX_FIELDS}
        save()
    return _orig_parse_kex_init(self, m)


paramiko.Transport._parse_kex_init = _recording_parse_kex_init


class LineEndingSocket:
    """Socket wrapper: records the client's first line and rewrites our first line's ending."""

    def __init__(self, sock, lf_only):
        self._sock = sock
        self._lf_only = lf_only
        self._first_send = True
        self._seen = b""

    def send(self, data):
        if self._first_send:
            self._first_send = False
            if self._lf_only and data.endswith(b"\r\n"):
                self._sock.sendall(data[:-2] + b"\n")
                return len(data)
        return self._sock.send(data)

    def recv(self, n):
        data = self._sock.recv(n)
        if record["ident"] is None:
            self._seen += data
            cut = self._seen.find(b"\n")
            if cut >= 0:
                record["ident"] = self._seen[:cut + 1].decode("latin-1")
                save()
        return data

    def __getattr__(self, name):
        return getattr(self._sock, name)


class Script(paramiko.ServerInterface):
    def __init__(self, mode, password):
        self.mode = mode
        self.password = password
        self.kbd_rounds = 0
        self.partial_done = False

    def get_banner(self):
        if self.mode == "banner":
            return ("Authorised use only.\r\nQuillvane test banner\r\n", "en-US")
        return (None, None)

    def get_allowed_auths(self, username):
        if self.mode == "partial":
            return "password" if self.partial_done else "keyboard-interactive"
        if self.mode in ("banner", "password"):
            return "password"
        if self.mode == "partial-forever":
            return "password,keyboard-interactive"
        return "keyboard-interactive"

    def check_auth_none(self, username):
        record["attempts"].append("none")
        save()
        return paramiko.AUTH_FAILED

    def check_auth_password(self, username, password):
        record["attempts"].append("password")
        save()
        if self.mode == "partial-forever":
            # Every answer is "right, and now the next step", for ever.
            return paramiko.AUTH_PARTIALLY_SUCCESSFUL
        if password != self.password:
            return paramiko.AUTH_FAILED
        return paramiko.AUTH_SUCCESSFUL

    def check_auth_interactive(self, username, submethods):
        record["attempts"].append("keyboard-interactive")
        save()
        q = paramiko.InteractiveQuery("Quillvane check", "Answer the questions.")
        if self.mode == "kbd-multi":
            q.add_prompt("Code: ", True)
            q.add_prompt("Password: ", False)
        else:
            q.add_prompt("Password: ", False)
        return q

    def check_auth_interactive_response(self, responses):
        record["responses"].append(list(responses))
        save()
        if self.mode == "kbd-multi" and self.kbd_rounds == 0:
            self.kbd_rounds += 1
            if list(responses) != ["1234", self.password]:
                return paramiko.AUTH_FAILED
            # a second round with no prompts, as OpenSSH's PAM conversation sends
            return paramiko.InteractiveQuery("", "")
        if self.mode == "kbd-multi":
            return paramiko.AUTH_SUCCESSFUL if list(responses) == [] else paramiko.AUTH_FAILED
        if self.mode == "partial-forever":
            return paramiko.AUTH_PARTIALLY_SUCCESSFUL
        if list(responses) != [self.password]:
            return paramiko.AUTH_FAILED
        if self.mode == "partial":
            self.partial_done = True
            return paramiko.AUTH_PARTIALLY_SUCCESSFUL
        return paramiko.AUTH_SUCCESSFUL

    def check_channel_request(self, kind, chanid):
        return paramiko.OPEN_SUCCEEDED if kind == "session" else paramiko.OPEN_FAILED_ADMINISTRATIVELY_PROHIBITED


def main():
    global args
    p = argparse.ArgumentParser()
    p.add_argument("--ident", default="SSH-2.0-OpenSSH_9.2p1")
    p.add_argument("--lf-only", action="store_true")
    p.add_argument("--mode", default="kbd-single",
                   choices=["kbd-single", "kbd-multi", "partial", "partial-forever", "banner", "password"])
    p.add_argument("--password", required=True)
    p.add_argument("--hostkey", required=True, help="RSA private key file (PEM)")
    p.add_argument("--record", required=True)
    args = p.parse_args()
    save()

    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    print("PORT %d" % listener.getsockname()[1], flush=True)
    conn, _ = listener.accept()
    listener.close()

    t = paramiko.Transport(LineEndingSocket(conn, args.lf_only))
    t.local_version = args.ident
    opts = t.get_security_options()
    # Every algorithm paramiko has, so the client's trimmed offer shows its own rules.
    opts.kex = [k for k in t._kex_info if not k.startswith("gss-")]
    opts.ciphers = list(t._cipher_info)
    opts.digests = list(t._mac_info)
    t.add_server_key(paramiko.RSAKey(filename=args.hostkey))
    done = threading.Event()
    t.start_server(event=done, server=Script(args.mode, args.password))
    done.wait(60)
    chan = t.accept(60)
    while t.is_active():
        t.join(1)
    save()


if __name__ == "__main__":
    main()
