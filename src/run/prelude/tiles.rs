const ALPH: &[u8] = b"abcdefghijklmnopqrstuvwxyz0123456789";

fn tile_py(i: u32) -> String { tile_width(i, 4) }
fn tile_width(i: u32, width: usize) -> String {
    let mut symbols: Vec<char> = Vec::with_capacity(width.max(7));
    let mut value = i;
    while value > 0 {
        symbols.push(ALPH[(value % 36) as usize] as char);
        value /= 36;
    }
    while symbols.len() < width {
        symbols.push('a');
    }
    symbols.iter().rev().collect()
}
fn untile(s: &str) -> Result<u32, String> {
    let mut value: u32 = 0;
    for ch in s.chars() {
        let digit = ALPH
            .iter()
            .position(|&symbol| symbol as char == ch)
            .ok_or_else(|| format!("bad tile char {ch:?}"))? as u32;
        value = value
            .checked_mul(36)
            .and_then(|v| v.checked_add(digit))
            .ok_or_else(|| "tile overflow".to_string())?;
    }
    Ok(value)
}
fn pack_html_bytes(raw: &[u8]) -> Result<String, String> {
    let mut encoder = GzEncoder::new(Vec::new(), Compression::new(9));
    encoder.write_all(raw).map_err(|e| format!("gzip: {e}"))?;
    let payload = encoder.finish().map_err(|e| format!("gzip finish: {e}"))?;
    // The length travels in two 16-bit tiles; a longer payload would be written wrong.
    let n = u32::try_from(payload.len()).map_err(|_| "html gzip too large".to_string())?;
    let mut tiles: Vec<String> = Vec::with_capacity(3 + payload.len() / 2 + 1);
    tiles.push(tile_py(1));
    tiles.push(tile_py(n >> 16));
    tiles.push(tile_py(n & 0xffff));
    for pair in payload.chunks(2) {
        let value = match pair {
            [hi, lo] => (*hi as u32) << 8 | *lo as u32,
            _ => pair[0] as u32,
        };
        tiles.push(tile_py(value));
    }
    Ok(tiles.join(" "))
}
fn unpack_html_tiles(tiles_text: &str) -> Result<Vec<u8>, String> {
    let tokens: Vec<&str> = tiles_text.split_whitespace().collect();
    if tokens.len() < 3 {
        return Err("tiles too short".to_string());
    }
    if untile(tokens[0])? != 1 {
        return Err("bad tile version".to_string());
    }
    let n = (untile(tokens[1])? as u64) << 16 | untile(tokens[2])? as u64;
    // A damaged length must not reserve more than the tiles can hold.
    let room = (n as usize).min(tokens.len() * 2);
    let mut payload: Vec<u8> = Vec::with_capacity(room);
    for token in &tokens[3..] {
        let missing = n - payload.len() as u64;
        if missing == 0 {
            break;
        }
        let value = untile(token)?;
        if missing >= 2 {
            payload.push((value >> 8) as u8);
        }
        payload.push(value as u8);
    }
    if payload.len() as u64 != n {
        return Err(format!("tile payload len {} want {n}", payload.len()));
    }
    // The interpreter's bound (1 GiB): a small text can inflate to far more than memory holds.
    const MAX_PLAIN_LEN: u64 = 1073741824;
    let mut raw = Vec::new();
    let mut decoder = GzDecoder::new(&payload[..]);
    (&mut decoder)
        .take(MAX_PLAIN_LEN)
        .read_to_end(&mut raw)
        .map_err(|e| format!("gunzip: {e}"))?;
    if decoder.read(&mut [0u8; 1]).map_err(|e| format!("gunzip: {e}"))? > 0 {
        return Err(format!("gunzip: contents exceed {MAX_PLAIN_LEN} bytes"));
    }
    Ok(raw)
}
fn pack_file(html_path: &str, tiles_path: &str) -> Result<(), String> {
    let raw = fs::read(html_path).map_err(|e| format!("read {html_path}: {e}"))?;
    let text = pack_html_bytes(&raw)?;
    let n_tiles = text.split_whitespace().count();
    let plain_bytes = raw.len();
    let tile_bytes = text.len() + 1;
    let save = if plain_bytes == 0 {
        0.0
    } else {
        (1.0 - tile_bytes as f64 / plain_bytes as f64) * 100.0
    };
    if let Some(parent) = Path::new(tiles_path).parent() {
        if !parent.as_os_str().is_empty() {
            fs::create_dir_all(parent).map_err(|e| format!("mkdir: {e}"))?;
        }
    }
    fs::write(tiles_path, format!("{text}\n")).map_err(|e| format!("write {tiles_path}: {e}"))?;
    println!("pack · plain={plain_bytes}B · tiles={tile_bytes}B · n={n_tiles} · save≈{save:.1}% · → {tiles_path}");
    Ok(())
}
fn unpack_file(tiles_path: &str, html_path: &str) -> Result<(), String> {
    // The interpreter's bound: no longer text holds the tiles of a file unpack_html_tiles takes.
    const MAX_TEXT_LEN: u64 = 3020128271;
    if fs::metadata(tiles_path).map_or(false, |m| m.is_file() && m.len() > MAX_TEXT_LEN) {
        return Err(format!("read {tiles_path}: File too large"));
    }
    let text = fs::read_to_string(tiles_path).map_err(|e| format!("read {tiles_path}: {e}"))?;
    let raw = unpack_html_tiles(&text)?;
    if let Some(parent) = Path::new(html_path).parent() {
        if !parent.as_os_str().is_empty() {
            fs::create_dir_all(parent).map_err(|e| format!("mkdir: {e}"))?;
        }
    }
    fs::write(html_path, raw).map_err(|e| format!("write {html_path}: {e}"))?;
    Ok(())
}
fn same_file(path_a: &str, path_b: &str) -> Result<(), String> {
    let a = fs::read(path_a).map_err(|e| format!("read {path_a}: {e}"))?;
    let b = fs::read(path_b).map_err(|e| format!("read {path_b}: {e}"))?;
    if a == b {
        return Ok(());
    }
    Err(format!("same fail · {path_a} ({}B) ≠ {path_b} ({}B)", a.len(), b.len()))
}

