// The one list of the host's commands the page calls, with their named arguments ("?" marks an
// optional one). The host client refuses anything else before it leaves the page, and the
// tests' stand-in bridge answers exactly these.

export const COMANDOS = Object.freeze({
  store_load: ['parciales?'],
  store_rows: ['key', 'from', 'count'],
  store_write: ['ops'],
  store_import: ['textos', 'pistas?'],
  store_aside: ['key'],
  backup_write: ['name', 'contents'],
  backup_read: ['name'],
  backup_list: [],
  backup_delete: ['name'],
  backup_snapshot: ['name', 'head', 'extra?'],
  backup_copies: [],
  export_prepare: ['nombre', 'indent', 'cabecera', 'claves?', 'comoTexto?'],
  page_release: [],
  host_info: [],
  printer_list: [],
  print_page: ['printer', 'width_mm', 'height_mm'],
});

/** Why a call cannot be sent as it is: unknown command or a missing argument; null when it can. */
export function faltaEn(command, args) {
  const lista = Object.prototype.hasOwnProperty.call(COMANDOS, command) ? COMANDOS[command] : null;
  if (!lista) return `comando desconocido: ${command}`;
  for (const a of lista) {
    if (a.endsWith('?')) continue;
    if (!args || args[a] === undefined) return `argumento que falta en ${command}: ${a}`;
  }
  return null;
}
