// The editor's live length estimate. It is deliberately not the core's weighted word count: it
// walks UTF-16 code units, so a character outside the Basic Multilingual Plane (most emoji)
// counts twice as punctuation, and only the two main CJK ideograph blocks weigh as Chinese.

function isCjk(code: number): boolean {
  return (code >= 0x4e00 && code <= 0x9fff) || (code >= 0x3400 && code <= 0x4dbf);
}

function isAsciiAlnum(code: number): boolean {
  return (code >= 0x30 && code <= 0x39) || (code >= 0x41 && code <= 0x5a) || (code >= 0x61 && code <= 0x7a);
}

// The Unicode White_Space property; every such character lies in the Basic Multilingual Plane.
function isWhiteSpace(code: number): boolean {
  if (code <= 0x20) return code === 0x20 || (code >= 0x09 && code <= 0x0d);
  if (code < 0x85) return false;
  return (
    code === 0x85 ||
    code === 0xa0 ||
    code === 0x1680 ||
    (code >= 0x2000 && code <= 0x200a) ||
    code === 0x2028 ||
    code === 0x2029 ||
    code === 0x202f ||
    code === 0x205f ||
    code === 0x3000
  );
}

/** CJK × 1.6 + ASCII letter-and-digit runs + other visible characters × 0.5, halves rounded up. */
export function estimateWords(text: string): number {
  let cjk = 0;
  let runs = 0;
  let other = 0;
  let inRun = false;
  for (let i = 0; i < text.length; i++) {
    const code = text.charCodeAt(i);
    if (isAsciiAlnum(code)) {
      if (!inRun) runs++;
      inRun = true;
      continue;
    }
    inRun = false;
    if (isCjk(code)) cjk++;
    else if (code !== 0x5f && !isWhiteSpace(code)) other++;
  }
  // In tenths, so that the halves are exact and round up.
  const tenths = cjk * 16 + runs * 10 + other * 5;
  return Math.floor((tenths + 5) / 10);
}
