// Old HLSL that the Direct3D 9 compilers took and glslang's HLSL front end does not, rewritten
// into the HLSL it means before glslang sees it. Every rewrite keeps the text's line breaks,
// so glslang's messages still point at the lines of the file.
//
// Sections:
//   token view          the text as tokens, and edits applied in one go
//   function scan       function definitions at file level, their parameters and bodies
//   attributes          [unroll], [loop], [branch]... removed
//   unnamed parameters  "out float2 : TEXCOORD0" given a generated name
//   initialiser lists   "float4 a[2] = {0,0,0,0,1,1,1,1}" grouped into constructors
//   uniform copies      assignments to a parameter work on a local copy
//   constructor targets "float4(a, b) = e;" split into component assignments
#include <algorithm>
#include <cstdlib>

#include "effectfile/EffectInternal.h"

namespace {

// ---- token view ----
struct Edit {
    size_t begin, end;
    std::string text;
};

bool IsNumericTypeName(std::string_view s, unsigned& components) {
    static const char* const kBases[] = {"float",      "half",     "double",   "int",
                                         "uint",       "bool",     "dword",    "min16float",
                                         "min10float", "min16int", "min12int", "min16uint"};
    for (const char* base : kBases) {
        std::string_view b(base);
        if (s.substr(0, b.size()) != b) continue;
        std::string_view dims = s.substr(b.size());
        if (dims.empty()) {
            components = 1;
            return true;
        }
        if (dims.size() == 1 && dims[0] >= '1' && dims[0] <= '4') {
            components = unsigned(dims[0] - '0');
            return true;
        }
        if (dims.size() == 3 && dims[1] == 'x' && dims[0] >= '1' && dims[0] <= '4' &&
            dims[2] >= '1' && dims[2] <= '4') {
            components = unsigned(dims[0] - '0') * unsigned(dims[2] - '0');
            return true;
        }
    }
    return false;
}

class Rewriter {
public:
    Rewriter(FxParsedEffect& p, std::vector<FxDiagnostic>& errors)
        : p_(p), errors_(errors), src_(p.hlsl) {
        size_t pos = 0;
        for (;;) {
            FxToken t = LexToken(src_, pos);
            toks_.push_back(t);
            if (t.kind == FxTokKind::End) break;
        }
    }

    bool Run() {
        FindFunctions();
        for (const Function& f : functions_) {
            NameUnnamedParameters(f);
            if (f.bodyOpen == 0) continue;
            RemoveAttributes(f);
            CopyAssignedUniforms(f);
            if (!SplitConstructorTargets(f)) return false;
        }
        GroupInitialiserLists();
        Apply();
        return true;
    }

private:
    std::string_view Text(size_t i) const {
        return i < toks_.size() ? toks_[i].Text(src_) : std::string_view();
    }
    bool IsIdent(size_t i) const { return i < toks_.size() && toks_[i].kind == FxTokKind::Ident; }
    bool AtEnd(size_t i) const { return i >= toks_.size() || toks_[i].kind == FxTokKind::End; }

    // Replaces tokens first..last (inclusive) with text plus the line breaks they held.
    void Replace(size_t first, size_t last, std::string text) {
        size_t b = toks_[first].begin, e = toks_[last].end;
        text += std::string(
            size_t(std::count(src_.begin() + long(b), src_.begin() + long(e), '\n')), '\n');
        edits_.push_back({b, e, std::move(text)});
    }
    void InsertAfter(size_t token, std::string text) {
        edits_.push_back({toks_[token].end, toks_[token].end, std::move(text)});
    }
    void Blank(size_t first, size_t last) { Replace(first, last, " "); }

    void Apply() {
        if (edits_.empty()) return;
        std::stable_sort(edits_.begin(), edits_.end(),
                         [](const Edit& a, const Edit& b) { return a.begin < b.begin; });
        std::string out;
        size_t copied = 0;
        for (const Edit& e : edits_) {
            if (e.begin < copied) continue;  // overlapping edits: the first one wins
            out.append(src_.substr(copied, e.begin - copied));
            out += e.text;
            copied = e.end;
        }
        out.append(src_.substr(copied));
        p_.hlsl = std::move(out);
    }

    void Error(size_t token, std::string text) {
        errors_.push_back(p_.pre.At(toks_[token].begin, std::move(text)));
    }

    // The token after the group that opens at i ("(", "[", "{"), or the end.
    size_t SkipGroup(size_t i) const {
        int level = 0;
        for (; !AtEnd(i); ++i) {
            std::string_view t = Text(i);
            if (t == "(" || t == "[" || t == "{") ++level;
            if (t == ")" || t == "]" || t == "}") {
                if (--level == 0) return i + 1;
            }
        }
        return i;
    }

    // ---- function scan ----
    struct Function {
        size_t name = 0;
        size_t paramsOpen = 0, paramsClose = 0;
        size_t bodyOpen = 0, bodyClose = 0;  // 0: a prototype
    };

    void FindFunctions() {
        int level = 0;
        for (size_t i = 0; !AtEnd(i); ++i) {
            std::string_view t = Text(i);
            if (t == "{" || t == "(" || t == "[") ++level;
            if (t == "}" || t == ")" || t == "]") --level;
            if (level != 0 || !IsIdent(i) || Text(i + 1) != "(" || i == 0 || !IsIdent(i - 1))
                continue;
            Function f;
            f.name = i;
            f.paramsOpen = i + 1;
            size_t after = SkipGroup(i + 1);
            f.paramsClose = after - 1;
            while (Text(after) == ":") {
                after += 2;
                if (Text(after) == "(") after = SkipGroup(after);
            }
            if (Text(after) == "{") {
                f.bodyOpen = after;
                f.bodyClose = SkipGroup(after) - 1;
            }
            functions_.push_back(f);
            i = (f.bodyOpen ? f.bodyClose : f.paramsClose);
        }
    }

    // The parameters of a function as token ranges [first, last).
    std::vector<std::pair<size_t, size_t>> Parameters(const Function& f) const {
        std::vector<std::pair<size_t, size_t>> list;
        size_t start = f.paramsOpen + 1;
        int level = 0;
        for (size_t i = start; i < f.paramsClose; ++i) {
            std::string_view t = Text(i);
            if (t == "(" || t == "[" || t == "<") ++level;
            if (t == ")" || t == "]" || t == ">") --level;
            if (t == "," && level == 0) {
                list.push_back({start, i});
                start = i + 1;
            }
        }
        if (f.paramsClose > start) list.push_back({start, f.paramsClose});
        return list;
    }

    // ---- attributes ----
    // Loop and branch attributes are hints to the Direct3D compiler; glslang would turn some
    // into SPIR-V controls that need GLSL extensions, and GLSL loses nothing without them.
    void RemoveAttributes(const Function& f) {
        static const char* const kAttributes[] = {
            "unroll",  "loop", "branch",    "flatten",
            "fastopt", "call", "forcecase", "allow_uav_condition",
            "isolate"};
        for (size_t i = f.bodyOpen + 1; i < f.bodyClose; ++i) {
            if (Text(i) != "[" || !IsIdent(i + 1)) continue;
            std::string_view prev = Text(i - 1);
            if (prev != ";" && prev != "{" && prev != "}" && prev != ")" && prev != "]" &&
                prev != ":" && prev != "else")
                continue;
            bool known = false;
            for (const char* a : kAttributes) known = known || Text(i + 1) == a;
            if (!known) continue;
            size_t close = Text(i + 2) == "(" ? SkipGroup(i + 2) : i + 2;
            if (Text(close) != "]") continue;
            std::string_view next = Text(close + 1);
            if (next != "for" && next != "while" && next != "do" && next != "if" &&
                next != "switch" && next != "[")
                continue;
            Blank(i, close);
            i = close;
        }
    }

    // ---- unnamed parameters ----
    // glslang crashes on an entry point's parameter that has a semantic but no name
    // ("out float2 : TEXCOORD0"); a generated name means the same.
    void NameUnnamedParameters(const Function& f) {
        static const char* const kModifiers[] = {
            "in",       "out",       "inout",           "uniform",       "const",
            "linear",   "centroid",  "nointerpolation", "noperspective", "sample",
            "precise",  "row_major", "column_major",    "point",         "line",
            "triangle", "lineadj",   "triangleadj"};
        for (auto [first, last] : Parameters(f)) {
            size_t i = first;
            while (i < last && IsIdent(i) &&
                   std::any_of(std::begin(kModifiers), std::end(kModifiers),
                               [&](const char* m) { return Text(i) == m; }))
                ++i;
            if (i >= last || !IsIdent(i)) continue;
            size_t type = i++;
            if (Text(i) == "<") {
                while (i < last && Text(i) != ">") ++i;
                type = i++;
            }
            if (i < last && Text(i) == ":")
                InsertAfter(type, " qm_unnamed" + std::to_string(unnamed_++));
        }
    }

    // ---- initialiser lists ----
    // "float4 a[2] = {0,0,0,0,1,1,1,1}": Direct3D fills the elements component by component;
    // glslang wants one initialiser per element.
    void GroupInitialiserLists() {
        for (size_t i = 0; !AtEnd(i); ++i) {
            unsigned components = 0;
            if (!IsIdent(i) || !IsNumericTypeName(Text(i), components) || components < 2 ||
                !IsIdent(i + 1) || Text(i + 2) != "[")
                continue;
            size_t close = SkipGroup(i + 2);
            if (Text(close) != "=" || Text(close + 1) != "{") continue;
            uint32_t count = ArrayCount(i + 1, i + 3, close - 1);
            size_t open = close + 1, end = SkipGroup(open) - 1;
            std::vector<std::pair<size_t, size_t>> items;
            if (count == 0 || !Items(open, end, items) ||
                items.size() != size_t(count) * components)
                continue;
            std::string list = "{";
            for (size_t k = 0; k < items.size(); ++k) {
                if (k % components == 0)
                    list += std::string(k ? "), " : " ") + std::string(Text(i)) + "(";
                else
                    list += ", ";
                list += std::string(
                    src_.substr(toks_[items[k].first].begin,
                                toks_[items[k].second - 1].end - toks_[items[k].first].begin));
            }
            list += ") }";
            Replace(open, end, list);
            i = end;
        }
    }

    // The element count of "name[N]": a number, or the parameter's own count.
    uint32_t ArrayCount(size_t name, size_t first, size_t last) const {
        if (last == first + 1 && toks_[first].kind == FxTokKind::Number)
            return uint32_t(std::strtoul(std::string(Text(first)).c_str(), nullptr, 0));
        int index = p_.effect.FindParameter(Text(name));
        return index >= 0 ? p_.effect.parameters[size_t(index)].arrayCount : 0;
    }

    // The items of the list open..close, false when one is itself a list.
    bool Items(size_t open, size_t close, std::vector<std::pair<size_t, size_t>>& items) const {
        size_t start = open + 1;
        for (size_t i = start; i <= close;) {
            if (Text(i) == "{") return false;
            if (Text(i) == "(" || Text(i) == "[") {
                i = SkipGroup(i);
                continue;
            }
            if (Text(i) == "," || i == close) {
                if (i > start) items.push_back({start, i});
                start = i + 1;
            }
            ++i;
        }
        return true;
    }

    // ---- uniform copies ----
    // The Direct3D 9 compilers let a shader assign to a parameter ("M = transpose(M);"); the
    // function then works on its own copy, initialised from the parameter.
    void CopyAssignedUniforms(const Function& f) {
        std::vector<std::string> copied;
        for (size_t i = f.bodyOpen + 1; i < f.bodyClose; ++i) {
            if (!IsIdent(i) || Text(i - 1) == "." || !AssignedAt(i, f.bodyClose)) continue;
            std::string name(Text(i));
            int index = p_.effect.FindParameter(name);
            if (index < 0 || std::find(copied.begin(), copied.end(), name) != copied.end() ||
                DeclaredIn(f, name))
                continue;
            const FxParameter& par = p_.effect.parameters[size_t(index)];
            std::string type = LocalType(par);
            if (type.empty()) continue;
            std::string dims = par.arrayCount ? "[" + std::to_string(par.arrayCount) + "]" : "";
            InsertAfter(f.bodyOpen, " " + type + " " + name + dims + " = " + name + ";");
            copied.push_back(name);
        }
    }

    static std::string LocalType(const FxParameter& par) {
        if (par.type == FxBaseType::Struct) return par.typeName;
        const char* base = par.type == FxBaseType::Float  ? "float"
                           : par.type == FxBaseType::Int  ? "int"
                           : par.type == FxBaseType::Bool ? "bool"
                                                          : nullptr;
        if (!base) return {};
        std::string t = base;
        if (par.rows > 1)
            t += std::to_string(par.rows) + "x" + std::to_string(par.columns);
        else if (par.columns > 1)
            t += std::to_string(par.columns);
        return t;
    }

    // The variable at token i is written: "v =", "v.x +=", "v[i] *=", "++v", "v--"...
    bool AssignedAt(size_t i, size_t limit) const {
        if (Text(i - 1) == "++" || Text(i - 1) == "--") return true;
        size_t j = i + 1;
        while (j < limit) {
            if (Text(j) == "." && IsIdent(j + 1)) {
                j += 2;
            } else if (Text(j) == "[") {
                j = SkipGroup(j);
            } else {
                break;
            }
        }
        std::string_view t = Text(j);
        if (t == "=" || t == "+=" || t == "-=" || t == "*=" || t == "/=" || t == "++" || t == "--")
            return true;
        // "%=", "&=", "|=", "^=" come as two tokens.
        return (t == "%" || t == "&" || t == "|" || t == "^") && Text(j + 1) == "=" &&
               toks_[j + 1].begin == toks_[j].end;
    }

    // A parameter or local of the function has that name.
    bool DeclaredIn(const Function& f, const std::string& name) const {
        for (size_t i = f.paramsOpen + 1; i < f.bodyClose; ++i)
            if (Text(i) == name && IsIdent(i - 1) && Text(i - 1) != "return") return true;
        return false;
    }

    // ---- constructor targets ----
    // "float4(a, b) = e;" writes e's components to a and b in turn: a temporary takes e, and
    // each target gets its slice.
    bool SplitConstructorTargets(const Function& f) {
        for (size_t i = f.bodyOpen + 1; i < f.bodyClose; ++i) {
            std::string_view prev = Text(i - 1);
            unsigned components = 0;
            if ((prev != ";" && prev != "{" && prev != "}" && prev != ")" && prev != "else") ||
                !IsIdent(i) || !IsNumericTypeName(Text(i), components) || Text(i + 1) != "(")
                continue;
            size_t close = SkipGroup(i + 1) - 1;
            if (Text(close + 1) != "=") continue;
            size_t end = close + 2;
            while (end < f.bodyClose && Text(end) != ";") {
                end = Text(end) == "(" || Text(end) == "[" ? SkipGroup(end) : end + 1;
            }
            if (end >= f.bodyClose || end == close + 2) continue;  // glslang says what is wrong
            std::string rewritten;
            if (!ConstructorTarget(f, i, close, end, components, rewritten)) return false;
            Replace(i, end, rewritten);
            i = end;
        }
        return true;
    }

    bool ConstructorTarget(const Function& f, size_t type, size_t close, size_t end,
                           unsigned components, std::string& out) {
        std::string temp = "qm_target" + std::to_string(targets_++);
        std::string rhs(
            src_.substr(toks_[close + 2].begin, toks_[end - 1].end - toks_[close + 2].begin));
        std::replace(rhs.begin(), rhs.end(), '\n', ' ');
        out = "{ " + std::string(Text(type)) + " " + temp + " = (" + rhs + ");";
        static const char kSwizzle[] = "xyzw";
        unsigned used = 0;
        size_t start = close > type + 2 ? type + 2 : close;
        for (size_t i = start; i <= close; ++i) {
            if (i != close && Text(i) != ",") continue;
            if (i == start) break;
            std::string target(
                src_.substr(toks_[start].begin, toks_[i - 1].end - toks_[start].begin));
            unsigned size = TargetSize(f, start, i, type);
            if (size == 0) {
                Error(start, "cannot tell how many components '" + target +
                                 "' takes in the assignment to '" + std::string(Text(type)) +
                                 "(...)'");
                return false;
            }
            if (used + size > components || components > 4) {
                Error(type, "the targets of '" + std::string(Text(type)) +
                                "(...) = ...' take more components than it has");
                return false;
            }
            out += " " + target + " = " + temp + ".";
            for (unsigned c = 0; c < size; ++c) out += kSwizzle[used + c];
            out += ";";
            used += size;
            start = i + 1;
        }
        out += " }";
        return true;
    }

    // The components of a target: a swizzle's length, else the declared size of the variable.
    unsigned TargetSize(const Function& f, size_t first, size_t last, size_t before) const {
        if (last - first >= 3 && Text(last - 2) == "." && IsIdent(last - 1)) {
            std::string_view s = Text(last - 1);
            bool swizzle = s.size() <= 4 && s.find_first_not_of("xyzwrgba") == std::string::npos;
            if (swizzle) return unsigned(s.size());
        }
        if (last - first != 1 || !IsIdent(first)) return 0;
        std::string_view name = Text(first);
        for (size_t j = before; j > f.paramsOpen; --j) {
            if (Text(j) != name || Text(j - 1) == ".") continue;
            unsigned size = 0;
            if (DeclaredSize(j, size)) return size;
        }
        int index = p_.effect.FindParameter(name);
        if (index >= 0) {
            const FxParameter& par = p_.effect.parameters[size_t(index)];
            if (!par.arrayCount && par.rows == 1 && par.type != FxBaseType::Struct)
                return par.columns;
        }
        return 0;
    }

    // The name at token j is declared there ("float2 a", "float2 b, a"): its component count.
    bool DeclaredSize(size_t j, unsigned& size) const {
        if (IsIdent(j - 1)) return IsNumericTypeName(Text(j - 1), size);
        if (Text(j - 1) != ",") return false;
        // Back over "x = e, y" to the start of the declaration.
        int level = 0;
        size_t k = j - 1;
        for (; k > 0; --k) {
            std::string_view t = Text(k);
            if (t == ")" || t == "]" || t == "}") ++level;
            if (t == "(" || t == "[" || t == "{") {
                if (level == 0) break;
                --level;
            }
            if (level == 0 && t == ";") break;
        }
        size_t first = k + 1;
        while (Text(first) == "const" || Text(first) == "static" || Text(first) == "in" ||
               Text(first) == "out" || Text(first) == "inout" || Text(first) == "uniform")
            ++first;
        return IsIdent(first + 1) && IsNumericTypeName(Text(first), size);
    }

    FxParsedEffect& p_;
    std::vector<FxDiagnostic>& errors_;
    std::string_view src_;
    std::vector<FxToken> toks_;
    std::vector<Edit> edits_;
    std::vector<Function> functions_;
    unsigned unnamed_ = 0, targets_ = 0;
};

}  // namespace

bool RewriteHlsl(FxParsedEffect& parsed, std::vector<FxDiagnostic>& errors) {
    Rewriter r(parsed, errors);
    return r.Run();
}
