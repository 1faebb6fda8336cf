#!/usr/bin/python3
"""An FTP server on 127.0.0.1 for the tests, over pyftpdlib.

Serves --root to one user. Prints "Listening on 127.0.0.1:<port>" once it accepts connections,
then one "login <user>" line per successful login and one "sent <n> bytes of <name>" line per
download, whole or cut. Options let a test make the server behave
as a difficult one: start each session in a folder other than the root, throttle downloads, cut
the data connection of a download after N bytes, stall a download for a while after N bytes,
refuse restart points (REST), answer the first ones as busy for now, or add raw lines to every
directory listing.
"""
import argparse
import os
import sys
import time

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.filesystems import AbstractedFS
from pyftpdlib.handlers import FTPHandler, ThrottledDTPHandler
from pyftpdlib.servers import FTPServer


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--user", required=True)
    parser.add_argument("--password", required=True)
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--login-dir", default="/", help="the folder a session starts in")
    parser.add_argument("--throttle", type=int, default=0, help="download bytes per second")
    parser.add_argument("--cut-after", type=int, default=-1, help="cut each download after this many bytes")
    parser.add_argument("--stall-after", type=int, default=-1,
                        help="hold each download for --stall-seconds once this many bytes are out")
    parser.add_argument("--stall-seconds", type=float, default=4.0)
    parser.add_argument("--no-rest", action="store_true", help="refuse every REST command")
    parser.add_argument("--busy-rest", type=int, default=0,
                        help="answer this many restart points, the first ones, as refused for now (450)")
    parser.add_argument("--extra-listing", default=None, help="file of raw lines added to every listing")
    args = parser.parse_args()

    extra_lines = []
    if args.extra_listing:
        with open(args.extra_listing, "rb") as f:
            extra_lines = [line + b"\r\n" for line in f.read().split(b"\n") if line]

    class DataHandler(ThrottledDTPHandler):
        read_limit = 0
        write_limit = args.throttle

        stalled = False

        def send(self, data):
            if args.stall_after >= 0 and not self.receive and self.file_obj is not None and not self.stalled:
                if self.tot_bytes_sent >= args.stall_after:
                    # Holds the whole server still, as a link that stops carrying data would.
                    self.stalled = True
                    time.sleep(args.stall_seconds)
            if args.cut_after >= 0 and not self.receive and self.file_obj is not None:
                remaining = args.cut_after - self.tot_bytes_sent
                if remaining <= 0:
                    self.handle_close()
                    return 0
                data = data[:remaining]
            return super().send(data)

        def close(self):
            # One line per download, whole or cut: what the server sent in all can be counted.
            if not self._closed and not self.receive and self.file_obj is not None:
                print("sent %d bytes of %s" % (self.get_transmitted_bytes(), os.path.basename(self.file_obj.name)),
                      flush=True)
            super().close()

    class FileSystem(AbstractedFS):
        def format_list(self, basedir, listing, ignore_err=True):
            for line in super().format_list(basedir, listing, ignore_err):
                yield line
            for line in extra_lines:
                yield line

    class Handler(FTPHandler):
        dtp_handler = DataHandler
        abstracted_fs = FileSystem
        passive_ports = None
        permit_foreign_addresses = False
        # A refused login is answered after a tenth of a second rather than the usual three: the
        # client's handling of the refusal is what the tests look at, not the server's pause.
        auth_failed_timeout = 0.1

        busy_rests = [args.busy_rest]

        def ftp_REST(self, line):
            if args.no_rest:
                self.respond("502 Command not implemented.")
                return
            # "REST 0" is how clients ask whether restart points work at all, with a file's time.
            if self.busy_rests[0] > 0 and line.strip() != "0":
                self.busy_rests[0] -= 1
                self.respond("450 Requested file action not taken: busy, try again.")
                return
            return super().ftp_REST(line)

        def on_login(self, username):
            self.fs.cwd = args.login_dir
            print("login " + username, flush=True)

    authorizer = DummyAuthorizer()
    authorizer.add_user(args.user, args.password, args.root, perm="elradfmwMT")
    Handler.authorizer = authorizer
    Handler.banner = "test server ready"
    server = FTPServer(("127.0.0.1", args.port), Handler)
    port = server.socket.getsockname()[1]
    print("Listening on 127.0.0.1:%d" % port, flush=True)
    try:
        server.serve_forever(handle_exit=True)
    finally:
        server.close_all()


if __name__ == "__main__":
    import logging
    logging.basicConfig(level=logging.WARNING, stream=sys.stderr)
    main()
