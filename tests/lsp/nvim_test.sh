#!/usr/bin/env bash
# A real editor: Neovim, headless, with the shipped set-up (the Vim file type detection and
# editors/nvim), opens a Tarn file and sees the diagnostics, a jump and a formatting.
#   nvim_test.sh <source checkout> <tarn-lsp binary>
# Exit 77 (skipped) when Neovim is not installed.
set -uo pipefail
source_dir=$1
server=$(realpath "$2")
if ! command -v nvim >/dev/null; then
    echo "SKIP: Neovim is not installed (Debian package neovim; scripts/setup.sh installs it)"
    exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin" "$work/home"
ln -s "$server" "$work/bin/tarn-lsp"
cat >"$work/door.tn" <<'TN'
probe door:
    get "http://door.example/"
main:
  run lcoal
  run door
TN
cat >"$work/init.lua" <<LUA
vim.opt.runtimepath:append('$source_dir/editors/vim')
vim.opt.runtimepath:append('$source_dir/editors/nvim')
LUA
cd "$work" || exit 1
HOME=$work/home XDG_CONFIG_HOME=$work/home XDG_DATA_HOME=$work/home XDG_STATE_HOME=$work/home \
    PATH=$work/bin:$PATH timeout 60 nvim --headless -u "$work/init.lua" -i NONE \
    -c 'filetype on' -c 'edit door.tn' -c "luafile $source_dir/tests/lsp/nvim_test.lua" 2>&1
status=$?
((status == 0)) && echo "neovim saw the diagnostics, the jump and the formatting"
exit $status
