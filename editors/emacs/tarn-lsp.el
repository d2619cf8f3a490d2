;;; tarn-lsp.el --- Tarn files in Emacs, with tarn-lsp through eglot  -*- lexical-binding: t -*-

;; Load it from your init file: (load "/path/to/gototarn/editors/emacs/tarn-lsp.el")
;; eglot is built into Emacs 29; on Debian 12's Emacs 28 install the package elpa-eglot.
;; Then M-x eglot in a .tn buffer (or let the hook below start it).

;;; Code:

(require 'eglot)

(defvar tarn-keywords
  '("probe" "main" "get" "expect" "status" "body" "contains" "run" "print" "exit" "on" "fail"
    "reason" "pack" "unpack" "same" "gate" "parse" "refuse" "compile" "write"))

(define-derived-mode tarn-mode prog-mode "Tarn"
  "Major mode for Tarn program files."
  (setq-local comment-start "# ")
  (setq-local indent-tabs-mode nil)
  (setq-local tab-width 2)
  (modify-syntax-entry ?# "<" tarn-mode-syntax-table)
  (modify-syntax-entry ?\n ">" tarn-mode-syntax-table)
  (modify-syntax-entry ?_ "w" tarn-mode-syntax-table)
  (setq-local font-lock-defaults
              `((,(concat "\\_<" (regexp-opt tarn-keywords) "\\_>")))))

(add-to-list 'auto-mode-alist '("\\.tn\\'" . tarn-mode))
(add-to-list 'eglot-server-programs '(tarn-mode "tarn-lsp"))
(add-hook 'tarn-mode-hook #'eglot-ensure)

(provide 'tarn-lsp)
;;; tarn-lsp.el ends here
