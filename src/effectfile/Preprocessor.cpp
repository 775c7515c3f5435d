// The C-style preprocessor of effect files. It runs before both the effect parser and the
// HLSL compiler, so includes and macros are resolved once, and it keeps one output line per
// input line (directives and inactive lines become blank) with a map back to file and line.
//
// Sections:
//   tokens                the lexer shared with the parser and the compiler
//   line map              output lines back to files and lines
//   lines                 comments stripped, lines as tokens
//   files and directives  includes, #define, #if and the other directives, line by line
//   macro expansion       object-like and function-like macros, #, ##, rescanning
//   #if expressions       the conditions of #if and #elif
//   entry point           Preprocess
#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>

#include "effectfile/EffectInternal.h"
#include "package/Package.h"
#include "runtime/Text.h"

// ---- tokens ----
bool IsIdentStart(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
bool IsIdentChar(char c) {
    return IsIdentStart(c) || (c >= '0' && c <= '9');
}

// The length check comes first, so the loop can index b with a's range.
bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (FoldAsciiUpper(a[i]) != FoldAsciiUpper(b[i])) return false;
    return true;
}

// Reads one token from pos and leaves pos just past it, so repeated calls walk the text. Tokens
// are offsets into s, not copies, and a caller must pass the same text to read them back. Leading
// whitespace, newlines included, is skipped before begin is set, which lets Tokenize detect a gap
// by comparing begin with the old position.
FxToken LexToken(std::string_view s, size_t& pos) {
    size_t n = s.size();
    while (pos < n && (s[pos] == ' ' || s[pos] == '\t' || s[pos] == '\n' || s[pos] == '\r' ||
                       s[pos] == '\f' || s[pos] == '\v'))
        ++pos;
    FxToken t;
    t.begin = uint32_t(pos);
    // At the end of the text the token is empty and its kind stays as FxToken initialises it. The
    // loop in Tokenize stops only on End, so that default matters.
    if (pos >= n) {
        t.end = t.begin;
        return t;
    }
    char c = s[pos];
    if (IsIdentStart(c)) {
        while (pos < n && IsIdentChar(s[pos])) ++pos;
        t.kind = FxTokKind::Ident;
    } else if ((c >= '0' && c <= '9') ||
               (c == '.' && pos + 1 < n && s[pos + 1] >= '0' && s[pos + 1] <= '9')) {
        t.kind = FxTokKind::Number;
        // A sign belongs to a number only after an exponent letter, and in hex the letter e is a
        // digit. So 1e+5 is one token, while 0xE+1 is the three tokens 0xE, + and 1.
        bool hex = c == '0' && pos + 1 < n && (s[pos + 1] == 'x' || s[pos + 1] == 'X');
        if (hex) pos += 2;
        // The scan is deliberately loose: letters, digits, underscores and dots are all taken, so
        // suffixes as in 1.0f stay attached. Whether the number is well formed is left to the user
        // of the token, as EvalUnary does for #if.
        while (pos < n) {
            char d = s[pos];
            if (IsIdentChar(d) || d == '.') {
                ++pos;
            } else if ((d == '+' || d == '-') && !hex && (s[pos - 1] == 'e' || s[pos - 1] == 'E')) {
                ++pos;
            } else {
                break;
            }
        }
    } else if (c == '"' || c == '\'') {
        t.kind = c == '"' ? FxTokKind::String : FxTokKind::Char;
        ++pos;
        // An unclosed literal ends before the newline, so a stray quote cannot swallow the
        // following lines. A backslash takes the next character with it, so "a\"b" is one token.
        // The token text keeps its quotes, which Include strips again.
        while (pos < n && s[pos] != c && s[pos] != '\n') {
            if (s[pos] == '\\' && pos + 1 < n) ++pos;
            ++pos;
        }
        if (pos < n && s[pos] == c) ++pos;
    } else {
        t.kind = FxTokKind::Punct;
        static const char* const kTwo[] = {"##", "<<", ">>", "<=", ">=", "==", "!=", "&&",
                                           "||", "++", "--", "+=", "-=", "*=", "/=", "::"};
        // One character is always consumed, so an unknown character still makes progress as a
        // one-character token. A second one is added only for a listed pair; three-character
        // operators come out in pieces, >>= as >> and =.
        ++pos;
        if (pos < n) {
            for (const char* two : kTwo) {
                if (c == two[0] && s[pos] == two[1]) {
                    ++pos;
                    break;
                }
            }
        }
    }
    t.end = uint32_t(pos);
    return t;
}

// ---- line map ----
uint32_t FxPreprocessed::LineOf(size_t offset) const {
    auto it = std::upper_bound(lineStarts.begin(), lineStarts.end(), uint32_t(offset));
    return it == lineStarts.begin() ? 0 : uint32_t(it - lineStarts.begin() - 1);
}

FxDiagnostic FxPreprocessed::AtLine(uint32_t outputLine, std::string msg) const {
    FxDiagnostic d;
    // lineStarts has one entry more than lines, for the position after the last newline, so an
    // offset at the very end of the text maps past the table. Such a diagnostic falls back to the
    // main file, without a source line.
    if (outputLine < lines.size()) {
        d.file = files[lines[outputLine].file];
        d.line = lines[outputLine].line;
    } else if (!files.empty()) {
        d.file = files[0];
    }
    d.text = std::move(msg);
    return d;
}

FxDiagnostic FxPreprocessed::At(size_t offset, std::string msg) const {
    return AtLine(LineOf(offset), std::move(msg));
}

namespace {

// ---- lines ----
struct Macro {
    // Kept apart from params, because a macro defined with empty parentheses has no parameters and
    // still has to be called with ().
    bool function = false;
    std::vector<std::string> params;
    std::vector<std::string> body;  // token texts
    // Runs parallel to body, one entry per token; whoever adds to one must add to the other.
    std::vector<bool> bodySpace;    // token preceded by whitespace
};

// A token that owns its text, unlike FxToken, since expansion creates text found in no source
// line. The space flag records whether whitespace came before it, and is what ExpandLine and
// Stringize use to put spaces back.
struct PToken {
    std::string text;
    FxTokKind kind;
    bool space;
};

// NeedMoreLines arises only in a top-level expansion and asks ProcessFile to append the next line
// and start over. Error means the diagnostic has already been reported, so callers just pass it
// up.
enum class ExpandResult { Ok, NeedMoreLines, Error };

// Comments become spaces (newlines kept), CR disappears, and a backslash-newline joins lines
// while the lost newline is emitted after the joined line, so line numbers stay right.
std::string StripComments(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    int pendingNewlines = 0;
    size_t n = s.size();
    for (size_t i = 0; i < n;) {
        char c = s[i];
        if (c == '\r') {
            ++i;
            continue;
        }
        if (c == '\\' && (i + 1 < n && (s[i + 1] == '\n' ||
                                        (s[i + 1] == '\r' && i + 2 < n && s[i + 2] == '\n')))) {
            i += s[i + 1] == '\r' ? 3 : 2;
            ++pendingNewlines;
            continue;
        }
        if (c == '\n') {
            out.push_back('\n');
            for (; pendingNewlines > 0; --pendingNewlines) out.push_back('\n');
            ++i;
            continue;
        }
        if (c == '/' && i + 1 < n && s[i + 1] == '/') {
            while (i < n && s[i] != '\n') ++i;
            // The newline that ends the comment is not consumed here; the newline branch handles
            // it on the next round, together with any owed ones.
            out.push_back(' ');
            continue;
        }
        if (c == '/' && i + 1 < n && s[i + 1] == '*') {
            i += 2;
            out.push_back(' ');
            while (i < n && !(s[i] == '*' && i + 1 < n && s[i + 1] == '/')) {
                if (s[i] == '\n') out.push_back('\n');
                ++i;
            }
            // An unterminated comment runs to the end of the text, where i + 2 would pass n; min
            // holds it at n.
            i = std::min(n, i + 2);
            continue;
        }
        if (c == '"') {
            out.push_back(c);
            ++i;
            while (i < n && s[i] != '"' && s[i] != '\n') {
                if (s[i] == '\\' && i + 1 < n && s[i + 1] != '\n') out.push_back(s[i++]);
                out.push_back(s[i++]);
            }
            if (i < n && s[i] == '"') out.push_back(s[i++]);
            continue;
        }
        out.push_back(c == '\0' ? ' ' : c);
        ++i;
    }
    for (; pendingNewlines > 0; --pendingNewlines) out.push_back('\n');
    return out;
}

std::vector<PToken> Tokenize(std::string_view line) {
    std::vector<PToken> out;
    size_t pos = 0;
    for (;;) {
        size_t before = pos;
        FxToken t = LexToken(line, pos);
        if (t.kind == FxTokKind::End) break;
        // LexToken skips whitespace before setting begin, so begin lies past the old position
        // exactly when whitespace came before the token.
        out.push_back({std::string(t.Text(line)), t.kind, t.begin > before});
    }
    return out;
}

// The kind of the first token of a text (a punctuator when there is none).
FxTokKind KindOf(const std::string& text) {
    std::vector<PToken> t = Tokenize(text);
    return t.empty() ? FxTokKind::Punct : t[0].kind;
}

// The arguments of one macro call, each as its tokens.
using MacroArgs = std::vector<std::vector<PToken>>;

// ---- files and directives ----
class Preprocessor {
public:
    Preprocessor(const FxCompileOptions& options, FxPreprocessed& out, std::vector<FxDiagnostic>& errors)
        : options_(options), out_(out), errors_(errors) {}

    bool Run(std::string_view source) {
        // Defines from the options become object-like macros: the name is used unparsed and the
        // value is only split into tokens. They are in place before the first line is read, and a
        // #define or #undef in the source can still change them.
        for (auto& d : options_.defines) {
            Macro m;
            for (auto& t : Tokenize(d.second)) {
                m.body.push_back(t.text);
                m.bodySpace.push_back(t.space);
            }
            macros_[d.first] = std::move(m);
        }
        // The main file must be entry 0, since ProcessFile is given index 0 here and AtLine falls
        // back to files[0].
        out_.files.push_back(options_.fileName);
        ProcessFile(source, 0, 0);
        out_.lineStarts.clear();
        out_.lineStarts.push_back(0);
        for (size_t i = 0; i < out_.text.size(); ++i)
            if (out_.text[i] == '\n') out_.lineStarts.push_back(uint32_t(i + 1));
        return !failed_;
    }

private:
    struct Cond {
        // active says whether the lines of the current branch are used. taken says that a branch
        // was already chosen, so later ones are skipped. parentActive freezes the state around the
        // #if, so no branch inside a skipped region can switch itself on.
        bool active, taken, parentActive, sawElse;
        uint32_t line;
    };

    void Error(uint32_t file, uint32_t line, std::string text) {
        // Set before the limit is checked, so the run fails even when the list is full and the
        // message is dropped.
        failed_ = true;
        if (errors_.size() < 100) errors_.push_back({out_.files[file], line, std::move(text)});
    }

    // Adds one line of text and one entry to lines together, and the line map depends on that
    // pairing. The text must not contain a newline itself. Once the limit is hit, the error is
    // reported a single time and tooLarge_ stops the loop of ProcessFile at each include level.
    void Emit(std::string_view text, uint32_t file, uint32_t line) {
        if (out_.text.size() + text.size() > kMaxExpandedText) {
            if (!tooLarge_) Error(file, line, "preprocessed text is too large");
            tooLarge_ = true;
            return;
        }
        out_.text.append(text);
        out_.text.push_back('\n');
        out_.lines.push_back({file, line});
    }

    static std::string DirName(const std::string& path) {
        // The slash stays in the result, so a target can simply be appended: fx/main.fx gives fx/,
        // and a bare file name gives an empty string.
        size_t slash = path.find_last_of("/\\");
        return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    }

    bool ReadInclude(const std::string& path, std::string& contents) {
        return options_.reader ? options_.reader(path, contents) : ReadIncludeFile(path, contents);
    }

    // Runs one file from start to end and calls itself through Directive and Include for nested
    // files. The lines are views into the local text, which therefore has to live as long as the
    // loop. Macros, once-files and output are shared by all levels, while the #if stack belongs to
    // this call.
    void ProcessFile(std::string_view source, uint32_t file, int depth) {
        std::string text = StripComments(source);
        std::vector<std::string_view> lines;
        size_t start = 0;
        for (size_t i = 0; i <= text.size(); ++i) {
            if (i == text.size() || text[i] == '\n') {
                // The last line counts even without a newline, but a final newline does not open
                // another empty line: "a\nb" gives two lines and "a\n" gives one.
                if (i < text.size() || start < text.size())
                    lines.push_back(std::string_view(text).substr(start, i - start));
                start = i + 1;
            }
        }
        std::vector<Cond> conds;
        auto active = [&] { return conds.empty() || conds.back().active; };
        for (size_t li = 0; li < lines.size() && !tooLarge_; ++li) {
            uint32_t lineNo = uint32_t(li + 1);
            std::string_view line = lines[li];
            size_t p = line.find_first_not_of(" \t\f\v");
            if (p != std::string_view::npos && line[p] == '#') {
                Directive(line.substr(p + 1), file, lineNo, depth, conds, active());
                continue;
            }
            // Skipped lines are still emitted as blanks, which keeps one output line per input
            // line.
            if (!active()) {
                Emit("", file, lineNo);
                continue;
            }
            // A macro call may spread its arguments over several lines.
            std::string joined(line);
            size_t consumed = 0;
            std::string expanded;
            for (;;) {
                // Each try expands the whole joined text from the beginning, because an attempt
                // that ran out of tokens leaves nothing to resume. The joined line is its only
                // state.
                ExpandResult r = ExpandLine(joined, expanded, file, lineNo);
                if (r == ExpandResult::NeedMoreLines && li + consumed + 1 < lines.size()) {
                    ++consumed;
                    joined.push_back(' ');
                    joined.append(lines[li + consumed]);
                    continue;
                }
                if (r == ExpandResult::NeedMoreLines)
                    Error(file, lineNo, "unterminated argument list of a macro call");
                if (r != ExpandResult::Ok) expanded.clear();
                break;
            }
            Emit(expanded, file, lineNo);
            for (size_t k = 1; k <= consumed; ++k) Emit("", file, uint32_t(lineNo + k));
            li += consumed;
        }
        // The stack is local to the file, so an #if has to be closed in the file that opened it.
        // The error points at the innermost open #if.
        if (!conds.empty()) Error(file, conds.back().line, "#if without #endif");
    }

    void Directive(std::string_view rest, uint32_t file, uint32_t line, int depth,
                   std::vector<Cond>& conds, bool isActive) {
        std::vector<PToken> toks = Tokenize(rest);
        // The blank line goes out before anything else, so each return below keeps the line count,
        // and the lines of an included file come after the line of its #include.
        Emit("", file, line);
        if (toks.empty()) return;  // the null directive
        const std::string& name = toks[0].text;
        auto parentActive = [&] { return conds.empty() || conds.back().active; };
        if (name == "if" || name == "ifdef" || name == "ifndef") {
            bool value = false;
            // In a skipped region the condition is not evaluated, so it can cause no error there.
            // The level is still pushed below, because its #endif has to find its own entry.
            if (isActive) {
                if (name == "if") {
                    value = EvalCondition(toks, 1, file, line);
                } else if (toks.size() < 2 || toks[1].kind != FxTokKind::Ident) {
                    Error(file, line, "#" + name + " needs a macro name");
                } else {
                    value = macros_.count(toks[1].text) != 0;
                    if (name == "ifndef") value = !value;
                }
            }
            conds.push_back({isActive && value, value, isActive, false, line});
            return;
        }
        if (name == "elif" || name == "else" || name == "endif") {
            if (conds.empty()) {
                Error(file, line, "#" + name + " without #if");
                return;
            }
            Cond& c = conds.back();
            if (name == "endif") {
                conds.pop_back();
                return;
            }
            if (c.sawElse) {
                Error(file, line, "#" + name + " after #else");
                return;
            }
            if (name == "else") {
                c.sawElse = true;
                // In the sequence #if 0, #elif 1, #else, the #elif finds taken false, becomes
                // active and sets taken, and the #else then stays inactive. Setting taken here as
                // well marks the chain as finished.
                c.active = c.parentActive && !c.taken;
                c.taken = true;
            } else {
                bool value = false;
                // Once a branch was chosen, later #elif conditions are not evaluated, so an
                // invalid expression there goes unreported.
                if (c.parentActive && !c.taken) value = EvalCondition(toks, 1, file, line);
                c.active = c.parentActive && !c.taken && value;
                c.taken = c.taken || value;
            }
            return;
        }
        // Skipped regions need only the conditionals above, to follow nesting. Everything below
        // has effects and must not run there, and unknown directives are ignored too.
        if (!parentActive()) return;
        if (name == "define") {
            Define(rest, file, line);
        } else if (name == "undef") {
            if (toks.size() >= 2) macros_.erase(toks[1].text);
        } else if (name == "include") {
            Include(toks, file, line, depth);
        } else if (name == "error") {
            std::string msg = "#error";
            for (size_t i = 1; i < toks.size(); ++i) msg += " " + toks[i].text;
            Error(file, line, msg);
        } else if (name == "pragma") {
            if (toks.size() >= 2 && toks[1].text == "once") {
                // Stores the path under which this file was opened. Include compares it as exact
                // text, so the two must be built the same way.
                onceFiles_.insert(out_.files[file]);
            } else {
                // Kept for the HLSL compiler (pack_matrix and friends).
                out_.text.pop_back();
                out_.text.push_back('#');
                out_.text.append(rest);
                out_.text.push_back('\n');
            }
        } else if (name == "line" || name == "warning") {
            // Positions stay those of the real files.
        } else {
            Error(file, line, "unknown preprocessor directive #" + name);
        }
    }

    void Define(std::string_view rest, uint32_t file, uint32_t line) {
        size_t pos = 0;
        // The text still begins with the directive name, which this first read steps over.
        FxToken kw = LexToken(rest, pos);
        (void)kw;
        FxToken nameTok = LexToken(rest, pos);
        if (nameTok.kind != FxTokKind::Ident) {
            Error(file, line, "#define needs a macro name");
            return;
        }
        Macro m;
        std::string name(nameTok.Text(rest));
        // Only a parenthesis directly after the name starts a parameter list. #define F(x) x takes
        // an argument, while #define F (x) is an object-like macro with the body (x).
        if (pos < rest.size() && rest[pos] == '(') {
            m.function = true;
            ++pos;
            for (;;) {
                FxToken t = LexToken(rest, pos);
                if (t.kind == FxTokKind::Punct && t.Text(rest) == ")") break;
                if (t.kind == FxTokKind::Ident) {
                    m.params.emplace_back(t.Text(rest));
                    FxToken sep = LexToken(rest, pos);
                    if (sep.kind == FxTokKind::Punct && sep.Text(rest) == ")") break;
                    if (sep.kind == FxTokKind::Punct && sep.Text(rest) == ",") continue;
                }
                Error(file, line, "bad parameter list in #define " + name);
                return;
            }
        }
        for (auto& t : Tokenize(rest.substr(pos))) {
            m.body.push_back(t.text);
            m.bodySpace.push_back(t.space);
        }
        // A second definition silently replaces the first. An empty body is valid, and the macro
        // then expands to nothing.
        macros_[name] = std::move(m);
    }

    void Include(const std::vector<PToken>& toks, uint32_t file, uint32_t line, int depth) {
        std::string target;
        if (toks.size() >= 2 && toks[1].kind == FxTokKind::String && toks[1].text.size() >= 2) {
            target = toks[1].text.substr(1, toks[1].text.size() - 2);
        } else if (toks.size() >= 3 && toks[1].text == "<") {
            // The lexer has split the name between the angle brackets, so a/b.fxh arrives as five
            // tokens and is joined again here, without any whitespace.
            for (size_t i = 2; i < toks.size() && toks[i].text != ">"; ++i) target += toks[i].text;
        }
        if (target.empty()) {
            Error(file, line, "#include needs a file name in quotes");
            return;
        }
        if (depth + 1 >= kMaxIncludeDepth) {
            Error(file, line, "#include nested too deeply (an include cycle?): " + target);
            return;
        }
        bool absolute =
            target[0] == '/' || target[0] == '\\' || (target.size() > 1 && target[1] == ':');
        // Relative names are resolved against the directory of the including file, not of the main
        // file, and the quoted and angle-bracket forms are treated alike.
        std::string path = absolute ? target : DirName(out_.files[file]) + target;
        if (onceFiles_.count(path)) return;
        std::string contents;
        if (!ReadInclude(path, contents)) {
            Error(file, line, "cannot open include file \"" + target + "\"");
            return;
        }
        // Each inclusion gets its own entry, even for a file included before. Files are passed on
        // by index and not by reference, because this list grows during nested includes and may
        // move its strings.
        out_.files.push_back(path);
        uint32_t index = uint32_t(out_.files.size() - 1);
        // The #include line itself stays blank; the included lines follow it.
        ProcessFile(contents, index, depth + 1);
    }

    // ---- macro expansion ----
    bool IsParam(const Macro& m, const std::string& t, size_t& index) {
        for (size_t i = 0; i < m.params.size(); ++i)
            if (m.params[i] == t) {
                index = i;
                return true;
            }
        return false;
    }

    // Expands tokens[0..] into out; disabled holds the macros being expanded.
    ExpandResult Expand(const std::vector<PToken>& in, std::vector<PToken>& out,
                        std::vector<std::string>& disabled, int depth, bool topLevel, uint32_t file,
                        uint32_t line) {
        // Both argument expansion and rescanning pass depth + 1, so this bounds the whole
        // recursion.
        if (depth > kMaxMacroDepth) {
            Error(file, line, "macro expansion nested too deeply");
            return ExpandResult::Error;
        }
        for (size_t i = 0; i < in.size(); ++i) {
            const PToken& t = in[i];
            if (out.size() > 1000000) {
                Error(file, line, "macro expansion too large");
                return ExpandResult::Error;
            }
            auto it = t.kind == FxTokKind::Ident ? macros_.find(t.text) : macros_.end();
            // A macro being replaced is not replaced again inside its own result: with #define a
            // a+1, the name a becomes a+1 once and stops. Without this check it would recurse
            // until the depth limit.
            if (it == macros_.end() ||
                std::find(disabled.begin(), disabled.end(), t.text) != disabled.end()) {
                out.push_back(t);
                continue;
            }
            const Macro& m = it->second;
            std::vector<PToken> body;
            if (!m.function) {
                body = ObjectBody(m);
            } else {
                // A function-like macro's name without arguments stays as it is; at the end of
                // a line, its arguments may follow on the next.
                if (i + 1 >= in.size() && topLevel) return ExpandResult::NeedMoreLines;
                // Asking for more lines makes sense only at the top level, where the tokens come
                // straight from a source line. In arguments and replacements a name at the end is
                // simply output.
                if (i + 1 >= in.size() || in[i + 1].text != "(") {
                    out.push_back(t);
                    continue;
                }
                MacroArgs args;
                // On success i has moved to the closing parenthesis, so the loop goes on after the
                // call.
                ExpandResult r = CollectArguments(in, i, m, topLevel, args, file, line);
                if (r != ExpandResult::Ok) return r;
                r = Substitute(m, args, body, disabled, depth, file, line);
                if (r != ExpandResult::Ok) return r;
            }
            // Pasting comes before the rescan, so a name formed by ## is itself looked up as a
            // macro.
            ExpandResult r = Rescan(t.text, PasteTokens(body), out, disabled, depth, file, line);
            if (r != ExpandResult::Ok) return r;
        }
        return ExpandResult::Ok;
    }

    static std::vector<PToken> ObjectBody(const Macro& m) {
        std::vector<PToken> body;
        for (size_t k = 0; k < m.body.size(); ++k)
            body.push_back({m.body[k], KindOf(m.body[k]), k == 0 ? true : bool(m.bodySpace[k])});
        return body;
    }

    // The arguments of the call of m whose name is in[at], split at the commas outside
    // parentheses; at moves to the ')' that closes them.
    ExpandResult CollectArguments(const std::vector<PToken>& in, size_t& at, const Macro& m,
                                  bool topLevel, MacroArgs& args, uint32_t file, uint32_t line) {
        const std::string& name = in[at].text;
        // There is always at least one argument to begin with, and each comma at level 0 opens
        // another. F(a,(b,c)) gives two arguments, the second being (b,c), since the inner comma
        // is at level 1.
        args.assign(1, {});
        int level = 0;
        size_t j = at + 2;
        for (; j < in.size(); ++j) {
            const std::string& a = in[j].text;
            if (a == "(") ++level;
            if (a == ")") {
                if (level == 0) break;
                --level;
            }
            if (a == "," && level == 0) {
                args.emplace_back();
                continue;
            }
            args.back().push_back(in[j]);
        }
        if (j >= in.size()) {
            if (topLevel) return ExpandResult::NeedMoreLines;
            Error(file, line, "unterminated argument list of macro " + name);
            return ExpandResult::Error;
        }
        // Empty parentheses have been collected as one empty argument. That is right for a macro
        // with one parameter, but a macro without parameters expects none.
        if (args.size() == 1 && args[0].empty() && m.params.empty()) args.clear();
        if (args.size() != m.params.size()) {
            Error(file, line,
                  "macro " + name + " expects " + std::to_string(m.params.size()) + " arguments");
            return ExpandResult::Error;
        }
        at = j;
        return ExpandResult::Ok;
    }

    // Substitution: # stringizes, ## pastes, other uses get the expanded argument.
    ExpandResult Substitute(const Macro& m, const MacroArgs& args, std::vector<PToken>& body,
                            std::vector<std::string>& disabled, int depth, uint32_t file,
                            uint32_t line) {
        for (size_t k = 0; k < m.body.size(); ++k) {
            const std::string& b = m.body[k];
            size_t pi;
            bool space = k == 0 ? true : bool(m.bodySpace[k]);
            // Only a # directly before a parameter stringizes, and it uses the argument as
            // written, unexpanded. Any other # is copied like a normal token.
            if (b == "#" && k + 1 < m.body.size() && IsParam(m, m.body[k + 1], pi)) {
                body.push_back({Stringize(args[pi]), FxTokKind::String, space});
                ++k;
                continue;
            }
            if (IsParam(m, b, pi)) {
                bool pasted = (k > 0 && m.body[k - 1] == "##") ||
                              (k + 1 < m.body.size() && m.body[k + 1] == "##");
                std::vector<PToken> arg;
                if (pasted) {
                    // Next to ## the argument goes in unexpanded, so that the paste joins what the
                    // caller wrote.
                    arg = args[pi];
                } else {
                    // The macro being called is not yet in disabled, so F(F(1)) works: with F(x)
                    // defined as x+1, the inner call gives 1+1 first and the whole becomes 1+1+1.
                    ExpandResult r = Expand(args[pi], arg, disabled, depth + 1, false, file, line);
                    if (r != ExpandResult::Ok) return r;
                }
                for (size_t q = 0; q < arg.size(); ++q) {
                    PToken a = arg[q];
                    // The first token takes the spacing of the parameter in the body, not the one
                    // it had in the call; the others keep their own.
                    if (q == 0) a.space = space;
                    body.push_back(a);
                }
                continue;
            }
            body.push_back({b, KindOf(b), space});
        }
        return ExpandResult::Ok;
    }

    static std::string Stringize(const std::vector<PToken>& arg) {
        std::string s = "\"";
        for (size_t q = 0; q < arg.size(); ++q) {
            if (q && arg[q].space) s += ' ';
            for (char ch : arg[q].text) {
                // Quotes and backslashes are escaped so that the result is again one string token:
                // an argument "b" becomes "\"b\"".
                if (ch == '"' || ch == '\\') s += '\\';
                s += ch;
            }
        }
        s += '"';
        return s;
    }

    // Token pasting.
    static std::vector<PToken> PasteTokens(const std::vector<PToken>& body) {
        std::vector<PToken> pasted;
        for (size_t k = 0; k < body.size(); ++k) {
            if (body[k].text == "##" && !pasted.empty() && k + 1 < body.size()) {
                // Pasting onto the last output token makes chains work from left to right: a ## b
                // ## c gives ab, then abc. The kind is looked up again because it can change, and
                // only an Ident can be expanded later.
                pasted.back().text += body[k + 1].text;
                pasted.back().kind = KindOf(pasted.back().text);
                ++k;
                continue;
            }
            pasted.push_back(body[k]);
        }
        return pasted;
    }

    // The replacement of the macro name is expanded again, with that macro disabled.
    ExpandResult Rescan(const std::string& name, const std::vector<PToken>& replacement,
                        std::vector<PToken>& out, std::vector<std::string>& disabled, int depth,
                        uint32_t file, uint32_t line) {
        disabled.push_back(name);
        size_t before = out.size();
        ExpandResult r = Expand(replacement, out, disabled, depth + 1, false, file, line);
        // Popped before the result is checked, so the list is balanced on failure as well.
        disabled.pop_back();
        if (r != ExpandResult::Ok) return r;
        // Keeps the replacement from merging with the token before it. If N is -1, then -N must be
        // written as - -1, because --1 would be read as a decrement.
        if (out.size() > before) out[before].space = true;
        return ExpandResult::Ok;
    }

    ExpandResult ExpandLine(const std::string& line, std::string& result, uint32_t file,
                            uint32_t lineNo) {
        std::vector<PToken> toks = Tokenize(line);
        bool any = false;
        for (auto& t : toks)
            if (t.kind == FxTokKind::Ident && macros_.count(t.text)) any = true;
        // A line without a macro name is passed on unchanged, with its spacing. Other lines are
        // rebuilt from tokens, with each run of whitespace reduced to one space.
        if (!any) {
            result = line;
            return ExpandResult::Ok;
        }
        std::vector<PToken> out;
        std::vector<std::string> disabled;
        ExpandResult r = Expand(toks, out, disabled, 0, true, file, lineNo);
        if (r != ExpandResult::Ok) return r;
        result.clear();
        for (size_t i = 0; i < out.size(); ++i) {
            if (i && out[i].space) result += ' ';
            result += out[i].text;
        }
        return ExpandResult::Ok;
    }

    // ---- #if expressions ----
    bool EvalCondition(const std::vector<PToken>& toks, size_t first, uint32_t file,
                       uint32_t line) {
        std::vector<PToken> in;
        for (size_t i = first; i < toks.size(); ++i) {
            // defined has to be answered before expansion, because its operand must stay a name.
            // With #define A 1, expanding first would turn defined(A) into defined(1).
            if (toks[i].text == "defined") {
                std::string name;
                if (i + 1 < toks.size() && toks[i + 1].kind == FxTokKind::Ident) {
                    name = toks[++i].text;
                } else if (i + 3 < toks.size() && toks[i + 1].text == "(" &&
                           toks[i + 3].text == ")") {
                    name = toks[i + 2].text;
                    i += 3;
                } else {
                    Error(file, line, "bad use of defined in #if");
                    return false;
                }
                in.push_back({macros_.count(name) ? "1" : "0", FxTokKind::Number, true});
                continue;
            }
            in.push_back(toks[i]);
        }
        std::vector<PToken> out;
        std::vector<std::string> disabled;
        if (Expand(in, out, disabled, 0, false, file, line) != ExpandResult::Ok) return false;
        // The expression parser reads through this pointer to a local vector, so Peek and the Eval
        // methods may run only during this call.
        exprToks_ = &out;
        exprPos_ = 0;
        exprError_.clear();
        long long v = EvalTernary(0);
        // A valid expression uses up all tokens. In 1 2 the parser stops after the 1, and the rest
        // is reported here.
        if (exprError_.empty() && exprPos_ != out.size()) exprError_ = "unexpected token";
        if (!exprError_.empty()) {
            Error(file, line, "bad #if expression: " + exprError_);
            return false;
        }
        return v != 0;
    }

    const std::string& Peek() {
        static const std::string kEmpty;
        // Past the end this is an empty string, which equals no operator, so Accept and the
        // operator search need no end check of their own.
        return exprPos_ < exprToks_->size() ? (*exprToks_)[exprPos_].text : kEmpty;
    }
    bool Accept(const char* op) {
        if (Peek() == op) {
            ++exprPos_;
            return true;
        }
        return false;
    }
    long long EvalTernary(int depth) {
        long long c = EvalBinary(0, depth);
        if (Accept("?")) {
            long long a = EvalTernary(depth + 1);
            if (!Accept(":")) exprError_ = "missing ':'";
            // Recursing for the last part makes chains group to the right: a ? b : c ? d : e is
            // read as a ? b : (c ? d : e).
            long long b = EvalTernary(depth + 1);
            return c ? a : b;
        }
        return c;
    }
    long long EvalBinary(int level, int depth) {
        static const std::vector<std::vector<std::string>> kLevels = {{"||"},
                                                                      {"&&"},
                                                                      {"|"},
                                                                      {"^"},
                                                                      {"&"},
                                                                      {"==", "!="},
                                                                      {"<", ">", "<=", ">="},
                                                                      {"<<", ">>"},
                                                                      {"+", "-"},
                                                                      {"*", "/", "%"}};
        // Each level reads its operands from the next, tighter one, and past the last come the
        // unary operators. In 1 + 2 * 3 the right operand of + is read at the level of *, so it is
        // 6 and the sum 7.
        if (level == int(kLevels.size())) return EvalUnary(depth);
        long long a = EvalBinary(level + 1, depth);
        for (;;) {
            std::string op;
            for (auto& o : kLevels[size_t(level)])
                if (Peek() == o) op = o;
            // Looping here instead of recursing groups equal operators to the left: 8 - 2 - 1
            // becomes 6 - 1, which is 5. An error also ends the loop, so the levels above unwind
            // at once.
            if (op.empty() || !exprError_.empty()) return a;
            ++exprPos_;
            long long b = EvalBinary(level + 1, depth);
            // Sums, products and left shifts are computed unsigned, so overflow wraps instead of
            // being undefined, and shift counts outside 0 to 62 give 0. Division has two special
            // cases: 0 is an error, and -1 is handled by negation, because dividing the smallest
            // value by -1 would overflow.
            if (op == "||")
                a = a || b;
            else if (op == "&&")
                a = a && b;
            else if (op == "|")
                a = a | b;
            else if (op == "^")
                a = a ^ b;
            else if (op == "&")
                a = a & b;
            else if (op == "==")
                a = a == b;
            else if (op == "!=")
                a = a != b;
            else if (op == "<")
                a = a < b;
            else if (op == ">")
                a = a > b;
            else if (op == "<=")
                a = a <= b;
            else if (op == ">=")
                a = a >= b;
            else if (op == "<<")
                a = (b < 0 || b > 62) ? 0 : (long long)((unsigned long long)a << b);
            else if (op == ">>")
                a = (b < 0 || b > 62) ? 0 : a >> b;
            else if (op == "+")
                a = (long long)((unsigned long long)a + (unsigned long long)b);
            else if (op == "-")
                a = (long long)((unsigned long long)a - (unsigned long long)b);
            else if (op == "*")
                a = (long long)((unsigned long long)a * (unsigned long long)b);
            else if (b == 0)
                exprError_ = "division by zero";
            else if (b == -1)
                a = op == "/" ? (long long)(0 - (unsigned long long)a) : 0;
            else
                a = op == "/" ? a / b : a % b;
        }
    }
    long long EvalUnary(int depth) {
        // Each nested parenthesis, unary operator and ternary part raises depth and ends up here,
        // so this one check bounds the recursion of the whole expression parser.
        if (depth > kMaxExpressionDepth) {
            exprError_ = "nested too deeply";
            return 0;
        }
        if (Accept("!")) return !EvalUnary(depth + 1);
        if (Accept("-")) return (long long)(0 - (unsigned long long)EvalUnary(depth + 1));
        if (Accept("+")) return EvalUnary(depth + 1);
        if (Accept("~")) return ~EvalUnary(depth + 1);
        if (Accept("(")) {
            long long v = EvalTernary(depth + 1);
            if (!Accept(")")) exprError_ = "missing ')'";
            return v;
        }
        if (exprPos_ >= exprToks_->size()) {
            exprError_ = "missing operand";
            return 0;
        }
        const PToken& t = (*exprToks_)[exprPos_++];
        // A name still left after expansion is not a defined macro's value and counts as 0, so #if
        // LEVEL > 1 is false when LEVEL is undefined.
        if (t.kind == FxTokKind::Ident) return 0;
        if (t.kind == FxTokKind::Number) {
            char* end = nullptr;
            // Base 0 lets the prefix decide: 0x10 is 16 and 010 is 8. After the integer suffixes
            // nothing may remain, so 1.5 is rejected at the dot.
            unsigned long long v = std::strtoull(t.text.c_str(), &end, 0);
            while (end && (*end == 'u' || *end == 'U' || *end == 'l' || *end == 'L')) ++end;
            if (!end || *end) exprError_ = "bad number " + t.text;
            return (long long)v;
        }
        exprError_ = "unexpected '" + t.text + "'";
        return 0;
    }

    const FxCompileOptions& options_;
    FxPreprocessed& out_;
    std::vector<FxDiagnostic>& errors_;
    // One table for the whole run, so a macro defined in an included file stays visible to the
    // files that include it.
    std::map<std::string, Macro> macros_;
    std::set<std::string> onceFiles_;
    bool failed_ = false;
    bool tooLarge_ = false;
    // State of the one expression being evaluated; EvalCondition sets all three before parsing.
    const std::vector<PToken>* exprToks_ = nullptr;
    size_t exprPos_ = 0;
    std::string exprError_;
};

}  // namespace

// ---- entry point ----
bool Preprocess(std::string_view source, const FxCompileOptions& options, FxPreprocessed& out,
                std::vector<FxDiagnostic>& errors) {
    // The output is reset, but errors is only appended to, so entries from the caller remain and
    // count towards the limit of 100.
    out = FxPreprocessed();
    Preprocessor p(options, out, errors);
    return p.Run(source);
}

bool ReadIncludeFile(const std::string& path, std::string& contents) {
    std::vector<uint8_t> bytes;
    // The fallback used by ReadInclude when the options bring no reader of their own. On failure
    // contents is left untouched; on success the bytes are copied without conversion.
    if (!ReadPackageFile(ToWide(path).c_str(), bytes)) return false;
    contents.assign(bytes.begin(), bytes.end());
    return true;
}
