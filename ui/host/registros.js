// What changed in a list of records, found by identity: the screens replace a record they change
// with a new object and keep the others, so only the changed records are encoded and sent.

/**
 * The changes that turn list `viejo` into `nuevo`, as operations on positions of `viejo`:
 *   { op: 'put', at: [i…], rows: [record…] }        records replaced in place
 *   { op: 'splice', at, remove, rows: [record…] }   a run removed and others put in its place
 * An empty list when nothing changed. The unchanged front and back are found by identity; a
 * middle of the same length is a set of replacements (only the records that differ), any other
 * middle one splice.
 */
export function diferencias(viejo, nuevo) {
  const a = viejo.length;
  const b = nuevo.length;
  let p = 0;
  const max = Math.min(a, b);
  while (p < max && viejo[p] === nuevo[p]) p++;
  let s = 0;
  while (s < max - p && viejo[a - 1 - s] === nuevo[b - 1 - s]) s++;
  if (p === a && p === b) return [];
  const medioViejo = a - p - s;
  const medioNuevo = b - p - s;
  if (medioViejo === medioNuevo) {
    const at = [];
    const rows = [];
    for (let i = p; i < a - s; i++) {
      if (viejo[i] !== nuevo[i]) {
        at.push(i);
        rows.push(nuevo[i]);
      }
    }
    return [{ op: 'put', at, rows }];
  }
  return [{ op: 'splice', at: p, remove: medioViejo, rows: nuevo.slice(p, b - s) }];
}

/** The moment the host keeps beside a record, so the first screen can load the recent ones first. */
export function pista(registro) {
  const t = registro && registro.ts;
  return typeof t === 'number' && Number.isFinite(t) ? t : null;
}
