" Tarn program files.
autocmd BufRead,BufNewFile *.tn setfiletype tarn
