fn http_get(url: &str) -> Result<(u16, String), String> {
	use std::time::{Duration, Instant};
	const MAX_REDIRECTS: u32 = 10;
	const MAX_BODY: u64 = 10485760;
	const BAD_URL: &str = "URL using bad/illegal format or missing URL";
	// A scheme is a name and ":/"; without one the host's first label may name it.
	fn with_scheme(url: &str) -> String {
		let b = url.as_bytes();
		let mut i = 0;
		if b.first().map_or(false, |c| c.is_ascii_alphabetic()) {
			i = 1;
			while i < b.len().min(40) && (b[i].is_ascii_alphanumeric() || b"+-.".contains(&b[i])) {
				i += 1;
			}
		}
		if i > 0 && url[i..].starts_with(":/") {
			return url.to_string();
		}
		let guessed = ["ftp", "dict", "ldap", "imap", "smtp", "pop3"]
			.into_iter()
			.find(|p| b.len() > p.len() && b[..p.len()].eq_ignore_ascii_case(p.as_bytes()) && b[p.len()] == b'.')
			.unwrap_or("http");
		format!("{guessed}://{url}")
	}
	// The URL as the request sends it, or why it cannot be sent.
	fn checked(agent: &ureq::Agent, url: &str) -> Result<String, String> {
		let parsed = agent.get(url).request_url().map_err(|_| BAD_URL.to_string())?;
		let scheme = parsed.scheme();
		if scheme != "http" && scheme != "https" {
			return Err(format!("Protocol \"{scheme}\" not supported or disabled in libcurl"));
		}
		Ok(parsed.as_url().as_str().to_string())
	}
	// An informational status (101 aside) only announces the response that follows it.
	fn past_interim(mut response: ureq::Response) -> Result<ureq::Response, String> {
		while (100..200).contains(&response.status()) && response.status() != 101 {
			let mut rest = Vec::new();
			response
				.into_reader()
				.take(MAX_BODY + 65536)
				.read_to_end(&mut rest)
				.map_err(|e| e.to_string())?;
			if rest.is_empty() {
				return Err("Empty reply from server".to_string());
			}
			if !rest.starts_with(b"HTTP/") {
				return Err("Received HTTP/0.9 when not allowed".to_string());
			}
			response = String::from_utf8_lossy(&rest).parse().map_err(|e: ureq::Error| e.to_string())?;
		}
		if response.status() < 100 {
			return Err("Unsupported response code in HTTP response".to_string());
		}
		Ok(response)
	}
	fn is_chunked(response: &ureq::Response) -> bool {
		!response.http_version().eq_ignore_ascii_case("HTTP/1.0")
			&& response.header("transfer-encoding").map_or(false, |t| !t.is_empty())
	}
	fn body_length(response: &ureq::Response) -> Result<Option<u64>, String> {
		if is_chunked(response) || matches!(response.status(), 204 | 304) {
			return Ok(None);
		}
		match response.header("content-length") {
			Some(text) => text.trim().parse().map(Some).map_err(|_| "Invalid Content-Length: value".to_string()),
			None => Ok(None),
		}
	}
	fn read_body(response: ureq::Response, length: Option<u64>) -> Result<String, String> {
		let chunked = is_chunked(&response);
		let mut raw = Vec::new();
		let read = response
			.into_reader()
			.take(length.unwrap_or(u64::MAX).min(MAX_BODY + 1))
			.read_to_end(&mut raw);
		if raw.len() as u64 > MAX_BODY {
			return Err(format!("body longer than {MAX_BODY} bytes"));
		}
		if let Some(n) = length.filter(|&n| raw.len() as u64 != n) {
			return Err(format!("transfer closed with {} bytes remaining to read", n - raw.len() as u64));
		}
		read.map_err(|e| {
			// How ureq's chunk decoder meets a connection closed between chunks.
			if chunked && e.kind() == std::io::ErrorKind::InvalidInput {
				"transfer closed with outstanding read data remaining".to_string()
			} else {
				e.to_string()
			}
		})?;
		Ok(String::from_utf8_lossy(&raw).into_owned())
	}
	let deadline = Instant::now() + Duration::from_secs(60);
	let agent = ureq::AgentBuilder::new()
		.timeout_connect(Duration::from_secs(10))
		.redirects(0)
		.build();
	if url.bytes().any(|c| c <= b' ' || c == 0x7f) {
		return Err(format!("get {url}: {BAD_URL}"));
	}
	let mut target = checked(&agent, &with_scheme(url)).map_err(|e| format!("get {url}: {e}"))?;
	let mut followed = 0;
	let (status, response, length) = loop {
		let left = deadline.saturating_duration_since(Instant::now());
		let response = match agent.get(&target).timeout(left).call() {
			Ok(response) | Err(ureq::Error::Status(_, response)) => response,
			Err(e) => return Err(format!("get {url}: {e}")),
		};
		let response = past_interim(response).map_err(|e| format!("get {url}: {e}"))?;
		let status = response.status();
		let length = body_length(&response).map_err(|e| format!("get {url}: {e}"))?;
		let location = response.header("location").filter(|l| (300..400).contains(&status) && !l.is_empty());
		if let Some(location) = location {
			if followed == MAX_REDIRECTS {
				return Err(format!("get {url}: Maximum ({MAX_REDIRECTS}) redirects followed"));
			}
			let next = agent
				.get(&target)
				.request_url()
				.ok()
				.and_then(|base| base.as_url().join(location).ok())
				.ok_or_else(|| format!("get {url}: {BAD_URL}"))?;
			target = checked(&agent, next.as_str()).map_err(|e| format!("get {url}: {e}"))?;
			followed += 1;
			continue;
		}
		if status >= 400 {
			let from = if followed > 0 { format!(" (redirected from {url})") } else { String::new() };
			return Err(format!("get {url}: {target}: status code {status}{from}"));
		}
		break (status, response, length);
	};
	let body = read_body(response, length).map_err(|e| format!("read body from {url}: {e}"))?;
	Ok((status, body))
}


