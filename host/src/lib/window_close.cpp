#include "lib/window_close.hpp"

namespace velk {

std::string close_routine_awaited_body() {
    const std::string routine = "window." + std::string(k_close_routine);
    return "if (typeof " + routine + " !== 'function') return true;"
           "try { await " + routine + "(); } catch (e) {}"
           "return true;";
}

std::string close_routine_then_release_script() {
    const std::string routine = "window." + std::string(k_close_routine);
    return "(() => {"
           " const fin = () => { try { window.velkHost.invoke('page_release', {}).catch(() => {}); } catch (e) {} };"
           " try {"
           "  const r = typeof " + routine + " === 'function' ? " + routine + "() : null;"
           "  Promise.resolve(r).then(fin, fin);"
           " } catch (e) { fin(); }"
           // Without the bridge (the page has not loaded it) nothing will come: the window
           // learns so from the script's value and need not wait.
           " return !!window.velkHost;"
           "})()";
}

bool flush_flow::begin(reason why) {
    if (m_gone) return false;
    if (why == reason::close) m_closing = true;
    if (m_flushing) return false;
    m_flushing = true;
    return true;
}

bool flush_flow::settle() {
    if (!m_flushing) return false;
    m_flushing = false;
    if (m_closing && !m_gone) {
        m_gone = true;
        return true;
    }
    return false;
}

}  // namespace velk
