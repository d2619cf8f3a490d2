" tarn-lsp as an ALE linter for Tarn files (Debian package vim-ale): diagnostics as you type,
" :ALEGoToDefinition, :ALEHover and completion. Loaded by ALE from the runtime path, beside
" the Tarn syntax of this folder.
call ale#linter#Define('tarn', {
\   'name': 'tarn_lsp',
\   'lsp': 'stdio',
\   'executable': 'tarn-lsp',
\   'command': '%e',
\   'project_root': {buffer -> fnamemodify(bufname(buffer), ':p:h')},
\})
