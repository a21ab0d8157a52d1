// Finding products by what is typed: every word of the search, in any order, inside the product's
// name, category or code, ignoring accents and case ("pantalon nino" and "nino pantalon" both find
// "Pantalón cargo niño"). A scanned code is another matter: it names one product exactly.

/**
 * A text as searches compare it: lower case, accents and the tilde taken off ("Niño" → "nino",
 * "Pantalón" → "pantalon"), so a cashier typing without accents still finds the product.
 */
export function plegar(t) {
  const s = String(t ?? '');
  // Most texts are plain ASCII, with nothing to take off: only the others are decomposed.
  if (!NO_ASCII.test(s)) return s.toLowerCase();
  return s.normalize('NFD').replace(/[\u0300-\u036f]/g, '').toLowerCase();
}

const NO_ASCII = /[^\u0000-\u007f]/;

/** The words of a search, folded; none for a blank one. */
export function palabras(q) {
  const t = plegar(q).trim();
  return t === '' ? [] : t.split(/\s+/);
}

// Each product's searchable text, folded once per product record: the screens replace a record
// they change, so a record's text never goes stale, and a keystroke folds only what was typed.
// The fields are joined by a line break, which no word holds, so no word matches across two.
const textos = new WeakMap();

function textoDe(p) {
  let t = textos.get(p);
  if (t === undefined) {
    t = `${plegar(p.name)}\n${plegar(p.cat)}\n${plegar(p.codigo)}`;
    textos.set(p, t);
  }
  return t;
}

/** Whether a product holds every one of the words (palabras); no words match every product. */
export function coincide(p, ws) {
  if (ws.length === 0) return true;
  if (!p || typeof p !== 'object') return false;
  const t = textoDe(p);
  for (const w of ws) if (!t.includes(w)) return false;
  return true;
}

/**
 * The product whose code is exactly the text (trimmed, case-blind), the first in catalogue order;
 * undefined when none is, or the text is blank.
 */
export function porCodigo(productos, texto) {
  const t = String(texto ?? '').trim().toLowerCase();
  if (t === '') return undefined;
  return productos.find((p) => p && p.codigo != null && String(p.codigo).toLowerCase() === t);
}
