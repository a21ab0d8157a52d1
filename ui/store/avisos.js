// What the page tells the cashier about the store itself: a disk that refuses writes, a host that
// stopped answering or restarted, another page that holds the store, damaged data. One place for
// these texts.
import { STORAGE_FULL_EVENT } from './store.js';

export const AVISO = {
  // When the emergency copy holding the refused change was written.
  llenoConCopia: '⚠️ El almacenamiento de la app está lleno. Tus últimos cambios se guardaron en una copia de seguridad en tu equipo, pero libera espacio (borra datos viejos) para seguir guardando con normalidad.',
  // When not even that copy could be written: nothing holds the change but this window.
  llenoSinCopia: '⚠️ No hay espacio para guardar: tus últimos cambios todavía NO están guardados (solo están en esta pantalla). Se guardarán solos en cuanto haya espacio. Libera espacio ya (borra archivos viejos) y no cierres VELK hasta entonces.',
  // The same, when the storage refused the change for another reason than space: never called full.
  rechazoConCopia: '⚠️ VELK no pudo guardar tus últimos cambios. Se guardaron en una copia de seguridad en tu equipo, y VELK sigue intentando guardarlos; no cierres VELK.',
  rechazoSinCopia: '⚠️ VELK no pudo guardar tus últimos cambios: todavía NO están guardados (solo están en esta pantalla). VELK sigue intentando guardarlos; no cierres VELK.',
  sinConexion: 'Se perdió la conexión con VELK. Lo último que hiciste puede NO estar guardado. Si estabas cobrando, no cobres la venta otra vez: VELK te dirá si quedó guardada en cuanto vuelva a responder.',
  // Another page holds the store: the sale was refused, so it is known not to be stored.
  ventaNoGuardada: 'Se perdió la conexión con VELK. La venta NO se guardó. El carrito sigue aquí: cuando VELK vuelva a abrir, cóbrala otra vez.',
  ventaEsperando: 'VELK no responde. Esperando confirmación de la venta…',
  // The answer was lost: the sale may or may not be stored, and the page asks until it knows.
  ventaSinSaber: 'Se perdió la conexión con VELK antes de su respuesta: VELK todavía no sabe si la venta se guardó. El carrito sigue aquí. No la cobres otra vez: en cuanto VELK responda te dirá si quedó guardada.',
  ventaSiGuardada: (nro) => `La venta #${nro} sí quedó guardada.`,
  ventaNoSeGuardo: (nro) => `La venta #${nro} no se guardó: puedes cobrarla de nuevo.`,
  // At a start, about the sales the program stopped before confirming.
  ventasAbiertas: 'VELK se cerró mientras cobrabas. Así quedó:',
  // The same sales, when only the screen started again (a reload) and the program ran on.
  ventasAbiertasRecarga: 'La pantalla de VELK se recargó mientras cobrabas. Así quedó:',
  continuar: 'Continuar',
  volverAlCarrito: 'Volver al carrito',
  entendido: 'Entendido',
  ventaRechazada: '⚠️ La venta NO está guardada todavía: no hay espacio en el disco. Se guardará sola en cuanto haya espacio; no cierres VELK.',
  // The disk is full and not even the page's own storage could keep the sale.
  ventaNoGuardable: '⚠️ La venta NO se guardó: no hay espacio en el disco, y VELK no tiene dónde guardarla mientras tanto. El carrito sigue aquí: libera espacio y cóbrala otra vez.',
  // The host could not store it for another reason (it says which).
  ventaNoPudo: (porque) => `⚠️ La venta NO se guardó: VELK no pudo guardarla${porque ? ` (${porque})` : ''}. El carrito sigue aquí.`,
  ventaPorGuardar: (nro) => `La venta #${nro} todavía NO está guardada: no hay espacio en el disco. Se guardará sola en cuanto haya espacio; no cierres VELK.`,
  // The program restarted since this page was opened: the page can store nothing more.
  sinSesion: 'VELK se reinició: esta página ya no puede guardar nada, así que no cobres aquí. Abre la dirección nueva que VELK mostró al iniciar (si no la tienes, abre VELK otra vez y te dará una); esta página se recargará sola en cuanto la hayas abierto.',
  ventaSinSesion: 'VELK se reinició: la venta NO se guardó, y esta página ya no puede guardar nada. El carrito sigue aquí: abre la dirección nueva de VELK y cóbrala allí.',
  ventaSinSaberSinSesion: 'VELK se reinició antes de decir si la venta quedó guardada. No la cobres otra vez todavía: abre la dirección nueva de VELK y allí te dirá si quedó guardada.',
  reintentar: 'Reintentar',
  // The program's own document came up without its way to the store: it looks for it again.
  sinPuente: 'VELK todavía no encuentra su conexión con el programa, así que esta pantalla no guarda nada. Lo está intentando de nuevo; si no se arregla en unos segundos, cierra VELK y vuelve a abrirlo.',
  otraPagina: 'VELK ya está abierto en otra pestaña o ventana. Para no mezclar ventas, esta página no guarda nada. Ciérrala, o cierra la otra: esta se activará sola cuando la otra se cierre.',
  otraSeCerro: 'La otra pestaña se cerró; VELK sigue aquí.',
  otraSinRespuesta: 'La otra pestaña dejó de responder; VELK sigue aquí.',
  desplazada: 'VELK se abrió en otra pestaña o ventana. Esta página ya no guarda nada: ciérrala y sigue en la otra.',
  reiniciada: 'La pantalla de VELK se reinició por un fallo.',
  ultimaVenta: (nro, total, hora) => `Última venta guardada: N.º ${nro} · $${total} · ${hora}.`,
  sinVentasHoy: 'Hoy no hay ventas guardadas.',
  conflicto: 'Los datos cambiaron fuera de esta página; VELK los vuelve a leer.',
};

/**
 * The storage-full warning: shown on the first "velk-storage-full" of the page's life only, and
 * saying only what is true: whether the emergency copy holds the change, and that the storage is
 * full only when it said so.
 */
export function instalarAvisoLleno(win = window) {
  let mostrado = false;
  const oir = async (e) => {
    if (mostrado) return;
    mostrado = true;
    const detalle = (e && e.detail) || {};
    let copia = false;
    try { copia = (await detalle.copia) === true; } catch { /* no copy */ }
    const lleno = detalle.motivo === undefined || detalle.motivo === 'sin_espacio';
    const texto = lleno ? (copia ? AVISO.llenoConCopia : AVISO.llenoSinCopia)
      : (copia ? AVISO.rechazoConCopia : AVISO.rechazoSinCopia);
    try { win.alert(texto); } catch { /* no dialog available */ }
  };
  win.addEventListener(STORAGE_FULL_EVENT, oir);
  return () => win.removeEventListener(STORAGE_FULL_EVENT, oir);
}
