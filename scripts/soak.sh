#!/usr/bin/env bash
# Installs what is needed, builds the application and runs it for a stretch of time as a
# photographer leaves it through a day: FTP auto mode against a real FTP server on 127.0.0.1
# (pyftpdlib) while a camera uploads JPEGs and, now and then, a DNG with its sidecar, then idle;
# optionally local auto mode left idle over a folder of captioned images. Every 30 s it prints the
# application's resident memory, threads, open descriptors, processor time and the bytes it has
# written on standard output, and at the end their growth. A tool, not a test: CI does not run it.
#
#   scripts/soak.sh [--minutes N] [--upload-minutes N] [--upload-every-seconds N] [--raw-every N]
#                   [--megapixels N] [--local-files N] [--local-minutes N] [--application PATH]
#                   [--server-files N] [--output FOLDER]
#
# Defaults: 30 minutes, uploads for the first 25 (a 24-megapixel JPEG every 20 s, every sixth a
# DNG with its sidecar), no local phase. --local-files 3000 adds 10 idle minutes of local auto
# mode over 3,000 captioned JPEGs that the record of processed files does not hold.
# --server-files 3000 starts with 3,000 captioned images on the server and at home (the end of a
# day's shoot). --application runs another build of the application (to compare two); --output keeps what the
# application printed in FOLDER. Everything runs inside
# a private test session (tests/support/with-test-session.sh): the user's own settings and
# keyring are never touched.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/scripts/build.sh" varnel-captions varnel-prompt-service soak-driver
exec "$root/tests/support/with-test-session.sh" "$root/build/tests/tools/soak-driver" "$@"
