// The shared pieces live in ./kit/. This path stays only for the backup screens under store/,
// which still import it from here; once they import ./kit/ directly this file goes.
export * from './kit/ui.jsx';
