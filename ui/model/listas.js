// Changes to a list of records, said as what changed rather than as the whole new list: records
// replaced in place, or a run of records removed and others put in its place. A rule answers the
// change it makes, the store applies it to the list it holds, and the host applies the very same
// change to its rows, so nothing on the way grows with the length of the list.
//   { op: 'put', at: [i…], rows: [record…] }        records replaced in place
//   { op: 'splice', at, remove, rows: [record…] }   a run removed and others put in its place
// A rule that changes nothing answers null.

export const reemplazo = (at, rows) => ({ op: 'put', at, rows });
export const empalme = (at, remove, rows) => ({ op: 'splice', at, remove, rows });

/** The change that puts records at the front of a list (the lists kept newest first). */
export const alFrente = (rows) => empalme(0, 0, rows);

/** The change that replaces the record at `i` (none when there is no such position). */
export const reemplazarEn = (i, registro) => (i >= 0 ? reemplazo([i], [registro]) : null);

/**
 * The change that removes every record for which `cumple` holds (none when no record does): one
 * run from the first to the last of them, the others in it put back.
 */
export function quitarSi(lista, cumple) {
  let primero = -1;
  let ultimo = -1;
  lista.forEach((r, i) => {
    if (!cumple(r)) return;
    if (primero < 0) primero = i;
    ultimo = i;
  });
  if (primero < 0) return null;
  return empalme(primero, ultimo - primero + 1, lista.slice(primero, ultimo + 1).filter((r) => !cumple(r)));
}

/** The list after the change, a new list; the same list when there is nothing to change. */
export function aplicarCambio(lista, cambio) {
  if (!cambio) return lista;
  if (cambio.op === 'put') {
    if (cambio.at.length === 0) return lista;
    const out = lista.slice();
    cambio.at.forEach((i, j) => { out[i] = cambio.rows[j]; });
    return out;
  }
  const { at, remove, rows } = cambio;
  if (remove === 0 && rows.length === 0) return lista;
  // concat, not spread: with years of sales the spread costs a sale several times as much.
  if (at === 0 && remove === 0) return rows.concat(lista);
  return lista.slice(0, at).concat(rows, lista.slice(at + remove));
}

/**
 * The changes that turn list `viejo` into `nuevo`, for a list replaced whole, found by identity:
 * the screens replace a record they change with a new object and keep the others. The unchanged
 * front and back are found by identity; a middle of the same length is a set of replacements
 * (only the records that differ), any other middle one splice. An empty list when nothing changed.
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
    return [reemplazo(at, rows)];
  }
  return [empalme(p, medioViejo, nuevo.slice(p, b - s))];
}
