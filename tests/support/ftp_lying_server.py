#!/usr/bin/python3
"""A small FTP server on 127.0.0.1 that lies, stalls and refuses, for the tests.

It speaks just enough FTP for a client that logs in, changes to the root, asks for a passive data
connection and lists, sizes or fetches files: USER, PASS, SYST, TYPE, PWD, CWD, EPSV, PASV, SIZE,
MDTM, LIST, RETR, NOOP and QUIT. It serves the files of --root, a single folder seen as "/".

What it does wrong is read from the JSON file --quirks before every command, so a test changes it
while the server runs. Every key is optional:

  "listed":    {name: size}  the size a listing line and SIZE give instead of the file's own; a
                             list of sizes is taken one per listing, the last one kept
  "phantoms":  [name, ...]   names listed (size 4096) that are not there: RETR and SIZE say 550
  "refuse":    [name, ...]   RETR of these says 550
  "announce":  true          the 150 reply of RETR names the listed size "(N bytes)"
  "drip":      seconds       the listing is sent one line at a time, with this pause between lines
  "synthetic": N             N made-up lines (SYN_0000000.JPG, 1024 bytes) follow the real ones in
                             every listing
  "syntheticExtension": ext  their extension instead of JPG
  "retrStall": seconds       RETR sends nothing for this long before the file

Prints "Listening on 127.0.0.1:<port>" once it accepts connections and one "<command> <argument>"
line per command (PASS shows no argument).
"""
import argparse
import json
import os
import socket
import socketserver
import threading
import time

MONTH_LINE = "Jan 15 10:32"


def load_quirks(path):
    if not path:
        return {}
    try:
        with open(path, "rb") as f:
            return json.loads(f.read() or b"{}")
    except (OSError, ValueError):
        return {}


def listing_line(name, size, directory=False):
    mode = "drwxr-xr-x" if directory else "-rw-r--r--"
    return ("%s 1 ftp ftp %d %s " % (mode, size, MONTH_LINE)).encode() + name + b"\r\n"


class Session(socketserver.StreamRequestHandler):
    def setup(self):
        super().setup()
        self.logged_in = False
        self.user = None
        self.passive = None

    def reply(self, text):
        self.wfile.write(text.encode("utf-8", "surrogateescape") + b"\r\n")
        self.wfile.flush()

    def quirks(self):
        return load_quirks(self.server.options.quirks)

    def path_of(self, name):
        return os.path.join(self.server.options.root.encode(), name)

    def open_passive(self):
        if self.passive:
            self.passive.close()
        self.passive = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.passive.bind(("127.0.0.1", 0))
        self.passive.listen(1)
        self.passive.settimeout(15)
        return self.passive.getsockname()[1]

    def data_connection(self):
        if not self.passive:
            self.reply("425 Use EPSV or PASV first")
            return None
        try:
            connection, _ = self.passive.accept()
        except OSError:
            self.reply("425 No data connection")
            return None
        finally:
            self.passive.close()
            self.passive = None
        return connection

    def listed_size(self, text, quirks, advance=False):
        size = quirks.get("listed", {}).get(text)
        if not isinstance(size, list):
            return size
        with self.server.lock:
            served = self.server.listings.get(text, 0)
            if advance:
                self.server.listings[text] = served + 1
        return size[min(served, len(size) - 1)]

    def entries(self, quirks):
        root = self.server.options.root.encode()
        for name in sorted(os.listdir(root)):
            path = os.path.join(root, name)
            directory = os.path.isdir(path)
            size = self.listed_size(os.fsdecode(name), quirks, advance=True)
            yield listing_line(name, os.path.getsize(path) if size is None else size, directory)
        for name in quirks.get("phantoms", []):
            yield listing_line(os.fsencode(name), 4096)
        extension = quirks.get("syntheticExtension", "JPG").encode()
        for i in range(int(quirks.get("synthetic", 0))):
            yield listing_line(b"SYN_%07d.%s" % (i, extension), 1024)

    def size_of(self, name, quirks):
        text = os.fsdecode(name)
        listed = self.listed_size(text, quirks)
        if listed is not None:
            return listed
        path = self.path_of(name)
        if text in quirks.get("phantoms", []) or not os.path.isfile(path):
            return None
        return os.path.getsize(path)

    def handle(self):
        self.reply("220 lying test server ready")
        while True:
            raw = self.rfile.readline()
            if not raw:
                break
            line = raw.rstrip(b"\r\n")
            command, _, argument = line.partition(b" ")
            command = command.decode("ascii", "replace").upper()
            shown = "" if command == "PASS" else os.fsdecode(argument)
            print("%s %s" % (command, shown), flush=True)
            if not self.dispatch(command, argument):
                break
        if self.passive:
            self.passive.close()

    def dispatch(self, command, argument):
        options = self.server.options
        if command == "QUIT":
            self.reply("221 Bye")
            return False
        if command == "USER":
            self.user = argument.decode("utf-8", "replace")
            self.reply("331 Password please")
            return True
        if command == "PASS":
            if self.user == options.user and argument.decode("utf-8", "replace") == options.password:
                self.logged_in = True
                self.reply("230 Logged in")
            else:
                self.reply("530 Login incorrect")
            return True
        if not self.logged_in:
            self.reply("530 Log in first")
            return True
        quirks = self.quirks()
        if command == "SYST":
            self.reply("215 UNIX Type: L8")
        elif command in ("TYPE", "NOOP"):
            self.reply("200 OK")
        elif command == "PWD":
            self.reply('257 "/" is the current folder')
        elif command == "CWD":
            if argument in (b"/", b"", b"."):
                self.reply("250 OK")
            else:
                self.reply("550 No such folder")
        elif command == "EPSV":
            self.reply("229 Entering Extended Passive Mode (|||%d|)" % self.open_passive())
        elif command == "PASV":
            port = self.open_passive()
            self.reply("227 Entering Passive Mode (127,0,0,1,%d,%d)" % (port // 256, port % 256))
        elif command == "SIZE":
            size = self.size_of(argument, quirks)
            self.reply("213 %d" % size if size is not None else "550 No such file")
        elif command == "MDTM":
            self.reply("213 20240115103200" if self.size_of(argument, quirks) is not None else "550 No such file")
        elif command == "LIST":
            self.send_listing(quirks)
        elif command == "RETR":
            self.send_file(argument, quirks)
        else:
            self.reply("502 Not implemented")
        return True

    def send_listing(self, quirks):
        connection = self.data_connection()
        if not connection:
            return
        self.reply("150 Here comes the listing")
        drip = float(quirks.get("drip", 0))
        try:
            if drip > 0:
                for line in self.entries(quirks):
                    connection.sendall(line)
                    time.sleep(drip)
            else:
                chunk = []
                for line in self.entries(quirks):
                    chunk.append(line)
                    if len(chunk) >= 4096:
                        connection.sendall(b"".join(chunk))
                        chunk = []
                connection.sendall(b"".join(chunk))
        except OSError:
            connection.close()
            self.reply("426 Listing cut")
            return
        connection.close()
        self.reply("226 Listing sent")

    def send_file(self, name, quirks):
        text = os.fsdecode(name)
        path = self.path_of(name)
        if text in quirks.get("refuse", []) or text in quirks.get("phantoms", []) or not os.path.isfile(path):
            if self.passive:
                self.passive.close()
                self.passive = None
            self.reply("550 Cannot send that file")
            return
        connection = self.data_connection()
        if not connection:
            return
        announced = ""
        if quirks.get("announce"):
            announced = " (%d bytes)" % self.size_of(name, quirks)
        self.reply("150 Opening BINARY mode data connection for %s%s" % (text, announced))
        try:
            stall = float(quirks.get("retrStall", 0))
            if stall > 0:
                time.sleep(stall)
            with open(path, "rb") as f:
                while True:
                    block = f.read(65536)
                    if not block:
                        break
                    connection.sendall(block)
        except OSError:
            connection.close()
            self.reply("426 Transfer cut")
            return
        connection.close()
        self.reply("226 Transfer complete")


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--user", required=True)
    parser.add_argument("--password", required=True)
    parser.add_argument("--quirks", default=None)
    options = parser.parse_args()
    server = Server(("127.0.0.1", 0), Session)
    server.options = options
    server.lock = threading.Lock()
    server.listings = {}
    print("Listening on 127.0.0.1:%d" % server.server_address[1], flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    finally:
        server.server_close()


if __name__ == "__main__":
    main()
