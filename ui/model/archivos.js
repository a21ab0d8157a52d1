// Reading files the owner picks (backups, photos, the logo) and decoding pictures: one place for
// the web view's file and image plumbing.

/** A picked file's contents, as text or (with 'readAsDataURL') as a data URL. */
export function leerArchivo(file, como = 'readAsText') {
  return new Promise((resolve, reject) => {
    const r = new FileReader();
    r.onload = () => resolve(String(r.result));
    r.onerror = () => reject(r.error || new Error('lectura'));
    r[como](file);
  });
}

export const leerTexto = (file) => leerArchivo(file);

/** The picture behind a data URL, decoded; rejects when it is not an image. */
export function decodificarImagen(url) {
  return new Promise((resolve, reject) => {
    const img = new Image();
    img.onload = () => resolve(img);
    img.onerror = () => reject(new Error('no es una imagen'));
    img.src = url;
  });
}

/** The download link's address is released this long after the click, once the download has it. */
export const LIBERAR_MS = 2000;

/**
 * Offers a file held by the page (a Blob) for download through the web view's own download
 * handling. True when the download was started.
 */
export function descargarArchivo(nombre, contenido) {
  let url = null;
  try {
    url = URL.createObjectURL(contenido);
    const a = document.createElement('a');
    a.href = url;
    a.download = nombre;
    a.style.display = 'none';
    document.body.appendChild(a);
    a.click();
    a.remove();
    setTimeout(() => URL.revokeObjectURL(url), LIBERAR_MS);
    return true;
  } catch {
    if (url) URL.revokeObjectURL(url);
    return false;
  }
}

/** A text offered as a file of that type. */
export const descargarTexto = (nombre, texto, tipo) => descargarArchivo(nombre, new Blob([texto], { type: tipo }));

/** The file chosen in a picker, with the picker reset at once so the same file can be chosen again. */
export function tomarArchivo(e) {
  const file = e.target.files && e.target.files[0];
  e.target.value = '';
  return file || null;
}

export const ACEPTA_JSON = '.json,application/json';
