-- Neovim as a user has it: the shipped set-up attaches tarn-lsp to a Tarn buffer; the test
-- waits for what the user would see. Ends with :cquit and a message on a failure.
local buf = vim.api.nvim_get_current_buf()
local function fail(message)
  io.stderr:write('FAIL: ' .. message .. '\n')
  vim.cmd('cquit 1')
end

local function wait_for(what, check)
  if not vim.wait(10000, check, 20) then fail('timed out waiting for ' .. what) end
end

local function has_diagnostic(severity, text)
  for _, d in ipairs(vim.diagnostic.get(buf)) do
    if d.severity == severity and d.message:find(text, 1, true) then return d end
  end
end

local ok, err = pcall(function()
  -- The warning on `run lcoal`, at its line.
  wait_for('the warning on run lcoal', function()
    return has_diagnostic(vim.diagnostic.severity.WARN, 'no probe named lcoal') ~= nil
  end)
  local warning = has_diagnostic(vim.diagnostic.severity.WARN, 'no probe named lcoal')
  if warning.lnum ~= 3 or warning.col ~= 6 then
    fail('the warning is at ' .. warning.lnum .. ':' .. warning.col)
  end

  -- Typing a mistake: the parser's error at its place.
  vim.api.nvim_buf_set_lines(buf, 4, 5, false, { '  run "door"' })
  wait_for('the parser error', function()
    return has_diagnostic(vim.diagnostic.severity.ERROR,
      'parser error at 5:6: expected identifier, got string(door)') ~= nil
  end)
  vim.api.nvim_buf_set_lines(buf, 4, 5, false, { '  run door' })
  wait_for('the error to clear', function()
    return has_diagnostic(vim.diagnostic.severity.ERROR, '') == nil
  end)

  -- From `run door` to the probe.
  vim.api.nvim_win_set_cursor(0, { 5, 7 })
  vim.lsp.buf.definition()
  wait_for('the jump to the probe', function()
    return vim.api.nvim_win_get_cursor(0)[1] == 1
  end)

  -- Formatting gives the fixed form.
  if vim.lsp.buf.format then
    vim.lsp.buf.format({ timeout_ms = 5000 })
  else
    vim.lsp.buf.formatting_sync(nil, 5000)
  end
  local text = table.concat(vim.api.nvim_buf_get_lines(buf, 0, -1, false), '\n')
  local fixed = table.concat({
    'probe door:', '  get "http://door.example/"', 'main:', '  run lcoal', '  run door',
  }, '\n')
  if text ~= fixed then fail('formatted text:\n' .. text) end
end)
if not ok then fail(tostring(err)) end
vim.cmd('qall!')
