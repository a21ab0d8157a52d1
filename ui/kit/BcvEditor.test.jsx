import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { BcvEditor } from './BcvEditor.jsx';

afterEach(() => { cleanup(); vi.useRealTimers(); });

describe('BcvEditor', () => {
  it('saves 36,5 on Enter as 36.5, shows the saved state for 1800 ms, then no changes', () => {
    vi.useFakeTimers();
    const onChange = vi.fn();
    const { rerender } = render(<BcvEditor value={92.47} onChange={onChange} />);
    const field = screen.getByLabelText('Tasa BCV');
    expect(field.value).toBe('92.47');
    expect(screen.getByRole('button', { name: 'Sin cambios' }).disabled).toBe(true);
    fireEvent.change(field, { target: { value: '36,5' } });
    expect(screen.getByRole('button', { name: 'Guardar tasa' }).disabled).toBe(false);
    fireEvent.keyDown(field, { key: 'Enter' });
    expect(onChange).toHaveBeenCalledWith(36.5);
    rerender(<BcvEditor value={36.5} onChange={onChange} />);
    expect(field.value).toBe('36.5');
    expect(screen.getByRole('button', { name: '✓ Tasa guardada' })).toBeTruthy();
    act(() => { vi.advanceTimersByTime(1799); });
    expect(screen.getByRole('button', { name: '✓ Tasa guardada' })).toBeTruthy();
    act(() => { vi.advanceTimersByTime(1); });
    expect(screen.getByRole('button', { name: 'Sin cambios' }).disabled).toBe(true);
  });

  it.each([
    ['abc', 'Escribe solo el número, con coma o punto para los decimales (ej: 2,5).'],
    ['1e308', 'Escribe solo el número, con coma o punto para los decimales (ej: 2,5).'],
    ['1.234,56', 'Escríbelo sin separador de miles (ej: 1234,50).'],
    ['5000000', 'Tasa demasiado alta: el máximo es Bs 1.000.000.00 por $.'],
  ])('says why %s is refused and puts the current rate back on Enter', (typed, msg) => {
    const onChange = vi.fn();
    render(<BcvEditor value={92.47} onChange={onChange} />);
    const field = screen.getByLabelText('Tasa BCV');
    fireEvent.change(field, { target: { value: typed } });
    expect(screen.getByRole('alert').textContent).toBe(msg);
    expect(field.getAttribute('aria-invalid')).toBe('true');
    expect(screen.getByRole('button', { name: 'Sin cambios' }).disabled).toBe(true);
    fireEvent.keyDown(field, { key: 'Enter' });
    expect(screen.queryByRole('alert')).toBeNull();
    expect(field.value).toBe('92.47');
    expect(onChange).not.toHaveBeenCalled();
  });

  it('clears the saved state at the next keystroke', () => {
    render(<BcvEditor value={92.47} onChange={() => {}} />);
    const field = screen.getByLabelText('Tasa BCV');
    fireEvent.change(field, { target: { value: '50' } });
    fireEvent.click(screen.getByRole('button', { name: 'Guardar tasa' }));
    expect(screen.getByRole('button', { name: '✓ Tasa guardada' })).toBeTruthy();
    fireEvent.change(field, { target: { value: '51' } });
    expect(screen.getByRole('button', { name: 'Guardar tasa' })).toBeTruthy();
  });
});

