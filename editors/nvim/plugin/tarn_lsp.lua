-- tarn-lsp in Neovim's built-in client: every buffer of filetype tarn is attached to one
-- server. Neovim 0.8 and later start it with vim.lsp.start; Debian 12's Neovim (0.7) has no
-- such function, and there one client is started once and attached to each buffer.
-- Set vim.g.tarn_lsp_cmd to a list to run the server from elsewhere than PATH.
local client_id = nil

local function attach(args)
  local cmd = vim.g.tarn_lsp_cmd or { 'tarn-lsp' }
  local root = vim.fn.fnamemodify(args.file, ':p:h')
  if vim.lsp.start then
    vim.lsp.start({ name = 'tarn-lsp', cmd = cmd, root_dir = root })
    return
  end
  local client = client_id and vim.lsp.get_client_by_id(client_id)
  if not client or client.is_stopped() then
    client_id = vim.lsp.start_client({ name = 'tarn-lsp', cmd = cmd, root_dir = root })
  end
  if client_id then vim.lsp.buf_attach_client(args.buf, client_id) end
end

vim.api.nvim_create_autocmd('FileType', { pattern = 'tarn', callback = attach })
