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
