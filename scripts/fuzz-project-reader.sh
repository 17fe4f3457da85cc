#!/usr/bin/env bash
# Fuzzes the project reader: scripts/fuzz-project-reader.sh [SECONDS] [libFuzzer flags...]
exec bash "$(dirname "${BASH_SOURCE[0]}")/fuzz-reader.sh" project_reader_fuzz "$@"
