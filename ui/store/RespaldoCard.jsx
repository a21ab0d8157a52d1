// The "Copia de seguridad" card: an export of the raw stored texts, its own import, and the list of
// automatic copies below. Also the small file helpers both backup sections share.
import { useRef, useState } from 'react';
import { store, recargar } from './store.js';
import { snapshotData } from './copias.js';
import { CopiasAuto } from './CopiasAuto.jsx';
import { MSG, nombreRespaldo, respaldoCrudo, textoCrudo, leerRespaldoCrudo } from './respaldo.js';
import { Sec, btnSec, OK, ERR } from '../shell/ui.jsx';
import { Icon } from '../shell/Icon.jsx';
import { leerArchivo, leerTexto } from '../model/archivos.js';

/** Delay before a successful raw import reloads the page, so its message can be read. */
export const RECARGA_MS = 900;
/** The download link's address is released this long after the click, once the download has it. */
export const LIBERAR_MS = 2000;
export const ACEPTA_JSON = '.json,application/json';

/** Offers a text as a JSON file download through the web view's own download handling. */
export function descargarJson(nombre, texto) {
  const url = URL.createObjectURL(new Blob([texto], { type: 'application/json' }));
  const a = document.createElement('a');
  a.href = url;
  a.download = nombre;
  a.style.display = 'none';
  document.body.appendChild(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), LIBERAR_MS);
}

export { leerArchivo, leerTexto };

/** The file chosen in a picker, with the picker reset at once so the same file can be chosen again. */
export function tomarArchivo(e) {
  const file = e.target.files && e.target.files[0];
  e.target.value = '';
  return file || null;
}

export function RespaldoCard({ ahora = Date.now, alTerminar = recargar }) {
  const [msg, setMsg] = useState(null);
  const picker = useRef(null);

  const descargar = () => {
    try {
      const doc = respaldoCrudo(snapshotData(), ahora());
      descargarJson(nombreRespaldo(doc.fecha), textoCrudo(doc));
      setMsg({ ok: true, t: MSG.crudoDescargado });
    } catch {
      setMsg({ ok: false, t: MSG.crudoFallo });
    }
  };

  const importar = async (e) => {
    const file = tomarArchivo(e);
    if (!file) return;
    let pares = null;
    try { pares = leerRespaldoCrudo(await leerTexto(file)); } catch { /* unreadable: refused below */ }
    if (!pares) { setMsg({ ok: false, t: MSG.crudoInvalido }); return; }
    for (const [k, t] of pares) {
      if (!store.setText(k, t)) { setMsg({ ok: false, t: MSG.crudoInvalido }); return; }
    }
    setMsg({ ok: true, t: MSG.crudoHecho });
    setTimeout(() => { alTerminar(); }, RECARGA_MS);
  };

  return (
    <Sec icon="💾" title="Copia de seguridad">
      <p style={{ fontSize: 13.5, color: 'var(--text2)', margin: '0 0 12px' }}>
        Descarga <b>todos los datos de la tienda</b> (inventario, ventas, gastos, perfil y ajustes) en un solo
        archivo. Sirve para pasarte a otra PC o restaurar después de un daño del equipo.
      </p>
      <div style={{ display: 'flex', gap: 8, flexWrap: 'wrap' }}>
        <button type="button" onClick={descargar} style={{ ...btnSec, display: 'inline-flex', alignItems: 'center', gap: 8 }}>
          <Icon name="download" size={16} />Descargar respaldo
        </button>
        <button type="button" onClick={() => picker.current && picker.current.click()}
          style={{ ...btnSec, display: 'inline-flex', alignItems: 'center', gap: 8 }}>
          <Icon name="upload" size={16} />Restaurar desde archivo
        </button>
        <input ref={picker} type="file" accept={ACEPTA_JSON} onChange={importar} style={{ display: 'none' }}
          data-testid="respaldo-crudo-archivo" />
      </div>
      {msg && (
        <div role="status" style={{ marginTop: 10, fontSize: 13.5, fontWeight: 600, color: msg.ok ? OK : ERR }}>{msg.t}</div>
      )}
      <div style={{ marginTop: 14 }}><CopiasAuto /></div>
    </Sec>
  );
}
