// The "Copia de seguridad" card: an export of the raw stored texts, its own import, and the list of
// automatic copies below.
import { useRef, useState } from 'react';
import { store, recargar } from '../store/store.js';
import { snapshotData } from './copias.js';
import { CopiasAuto } from './CopiasAuto.jsx';
import { MSG, nombreRespaldo, respaldoCrudo, textoCrudo, pedidoCrudo, mensajeRechazo } from './respaldo.js';
import { exportarEnHost, conProgreso } from './exportar.js';
import { revisarArchivo, conAvance } from './importar.js';
import { hayHost } from '../host/cliente.js';
import { Sec, btnSec, OK, ERR } from '../kit/ui.jsx';
import { Icon } from '../kit/Icon.jsx';
import { descargarTexto, tomarArchivo, ACEPTA_JSON } from '../model/archivos.js';

/** Delay before a successful raw import reloads the page, so its message can be read. */
export const RECARGA_MS = 900;

export function RespaldoCard({ ahora = Date.now, alTerminar = recargar }) {
  const [msg, setMsg] = useState(null);
  const picker = useRef(null);
  const aviso = (ok, t) => setMsg(t ? { ok, t } : null);

  const descargar = async () => {
    const now = ahora();
    if (hayHost()) {
      // The host writes the file from its own rows: the page never builds tens of megabytes.
      const ok = await conProgreso(() => exportarEnHost(pedidoCrudo(now)), (t) => aviso(true, t));
      aviso(ok, ok ? MSG.crudoDescargado : MSG.crudoFallo);
      return;
    }
    const doc = respaldoCrudo(snapshotData(), now);
    const ok = descargarTexto(nombreRespaldo(doc.fecha), textoCrudo(doc), 'application/json');
    aviso(ok, ok ? MSG.crudoDescargado : MSG.crudoFallo);
  };

  const importar = async (e) => {
    const file = tomarArchivo(e);
    if (!file) return;
    // The whole file is checked before anything is written; the line below says how far it got.
    const hecho = await conAvance(async () => {
      let r;
      try { r = await revisarArchivo(file, 'crudo', { copiaYa: true }); } catch { return MSG.crudoInvalido; }
      if (r.rechazo) return mensajeRechazo(r.rechazo, 'crudo');
      if (r.pin && !window.confirm(MSG.otroPinPregunta)) {
        r.descartar();
        return MSG.otroPinNo;
      }
      try {
        await r.escribir();
      } catch {
        return MSG.crudoInvalido;
      }
      return null;
    }, (t) => aviso(true, t));
    if (hecho) { aviso(false, hecho); return; }
    aviso(true, MSG.crudoHecho);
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
