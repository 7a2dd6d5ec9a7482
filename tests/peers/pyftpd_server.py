#!/usr/bin/python3
"""FTP/FTPS server for the Quillvane protocol tests, built on pyftpdlib.

Serves one folder to one user on a loopback port picked by the kernel and prints
"PORT <n>" on stdout once it listens. Run with the system interpreter
(/usr/bin/python3), which has python3-pyftpdlib and python3-openssl.

Scripted behaviour: --script FILE loads FILE as a module; if it defines
    customize(handler_class, args) -> handler_class
the returned class (usually a subclass overriding ftp_<COMMAND> methods or
attributes such as banner) serves the connections. Example:

    def customize(base, args):
        class Handler(base):
            def ftp_EPSV(self, line):
                self.respond("500 EPSV not understood")
        return Handler
"""

import argparse
import importlib.util
import logging
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer


def parse_args(argv):
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--root", required=True, help="folder served to the user")
    p.add_argument("--user", required=True)
    p.add_argument("--password", required=True)
    p.add_argument("--host", default="127.0.0.1", help="127.0.0.1 or ::1")
    p.add_argument("--port", type=int, default=0, help="0: the kernel picks")
    p.add_argument("--passive-ports", default="", help="LOW-HIGH range for PASV/EPSV")
    p.add_argument("--tls", choices=["none", "explicit", "implicit"], default="none")
    p.add_argument("--cert", default="", help="PEM certificate (TLS)")
    p.add_argument("--key", default="", help="PEM private key (TLS)")
    p.add_argument("--tls-control-required", action="store_true")
    p.add_argument("--tls-data-required", action="store_true")
    p.add_argument("--tls-ciphers", default="", help="OpenSSL cipher list")
    p.add_argument("--auth-failed-delay", type=float, default=3.0,
                   help="seconds before a 530 reply to a wrong password")
    p.add_argument("--banner", default="Quillvane test peer ready")
    p.add_argument("--script", default="", help="module with customize(handler, args)")
    p.add_argument("--verbose", action="store_true")
    return p.parse_args(argv)


def tls_handler(args):
    from OpenSSL import SSL
    from pyftpdlib.handlers import TLS_DTPHandler, TLS_FTPHandler

    class DataHandler(TLS_DTPHandler):
        # A client that connects the data channel before sending LIST/RETR starts its
        # TLS handshake at once; the stock handler takes that early input for a
        # disconnect and closes the channel.
        def readable(self):
            if self._ssl_accepting:
                return True
            return super().readable()

    class Handler(TLS_FTPHandler):
        dtp_handler = DataHandler

    Handler.certfile = args.cert
    Handler.keyfile = args.key or args.cert
    Handler.tls_control_required = args.tls_control_required
    Handler.tls_data_required = args.tls_data_required
    ctx = Handler.get_ssl_context()
    if args.tls_ciphers:
        ctx.set_cipher_list(args.tls_ciphers.encode())

    if args.tls == "implicit":
        class ImplicitHandler(Handler):
            # Implicit FTPS: the handshake comes first; the 220 greeting waits in the
            # output queue until the session is secure.
            def handle(self):
                self.secure_connection(self.ssl_context)
                if isinstance(self.socket, SSL.Connection):
                    super().handle()

        return ImplicitHandler
    return Handler


def load_script(path):
    spec = importlib.util.spec_from_file_location("qv_pyftpd_script", path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def main(argv):
    args = parse_args(argv)
    logging.basicConfig(stream=sys.stderr,
                        level=logging.DEBUG if args.verbose else logging.INFO,
                        format="[%(asctime)s] %(levelname)s %(message)s")

    authorizer = DummyAuthorizer()
    authorizer.add_user(args.user, args.password, args.root, perm="elradfmwMT")

    handler = FTPHandler if args.tls == "none" else tls_handler(args)
    if handler is FTPHandler:
        class Handler(FTPHandler):
            pass
        handler = Handler
    handler.authorizer = authorizer
    handler.banner = args.banner
    handler.auth_failed_timeout = args.auth_failed_delay
    if args.passive_ports:
        low, high = (int(x) for x in args.passive_ports.split("-"))
        handler.passive_ports = range(low, high + 1)

    if args.script:
        module = load_script(args.script)
        if hasattr(module, "customize"):
            handler = module.customize(handler, args)

    server = FTPServer((args.host, args.port), handler)
    server.max_cons = 64
    print("PORT %d" % server.socket.getsockname()[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main(sys.argv[1:])
