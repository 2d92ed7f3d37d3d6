.pragma library

// Texts that come from certificates, servers, tokens or the download area are
// shown in rich-text items only through these helpers, so that a name holding
// "<" or "&" is shown as written and cannot bring markup of its own.

function escape(text) {
    return String(text === undefined || text === null ? "" : text)
        .replace(/&/g, "&amp;")
        .replace(/</g, "&lt;")
        .replace(/>/g, "&gt;")
        .replace(/"/g, "&quot;")
}

// Escapes everything, then lets through the line breaks and emphasis that the
// program's own messages carry ("<br>", "<em>Aguarde...</em>"), and shows
// line feeds as line breaks.
function safe(text) {
    return escape(text)
        .replace(/&lt;br\s*\/?&gt;/g, "<br>")
        .replace(/&lt;(\/?)em&gt;/g, "<$1em>")
        .replace(/\n/g, "<br>")
}
