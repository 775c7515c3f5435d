// The effect-framework layer of an effect file: parameters with their annotations and initial
// values, textures, samplers with sampler_state blocks, shader arrays, and techniques with
// their passes and states. Everything that is not HLSL is kept as data and blanked out of the
// text (line breaks stay), so the HLSL compiler sees plain HLSL at the original lines.
//
// Sections:
//   type names            scalar, vector, matrix and object type names
//   token access          the parser's view of the tokens, errors, blanking
//   top level             declarations, structs, typedefs, functions, array sizes
//   variables             static constants, samplers, shader arrays, parameters
//   annotations           "< type name = value; ... >"
//   constant expressions  initial values and their intrinsics
//   samplers              sampler_state blocks and sampler state values
//   shaders               "compile profile entry(args)"
//   techniques            techniques and their passes
//   passes                shader, sampler-stage and render states of a pass
//   references            the textures that samplers name
//   entry points          ParseEffectText, ParseEffect, Diagnostic::Format
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <set>

#include "effectfile/EffectInternal.h"

namespace {

// ---- type names ----
struct TypeInfo {
    // A scalar is the default shape, one row by one column. NumericType leaves rows and columns
    // alone when a name has no dimensions, so "float" stays 1 by 1 and "float3" becomes 1 by 3.
    // Void stands until a type name has been recognised.
    FxBaseType type = FxBaseType::Void;
    uint8_t rows = 1, columns = 1;
};

// Half, double and the min types fold into Float, and uint and dword into Int, because constant
// values are held as float in this parser whatever the declared width. The match is exact and
// case-sensitive, and t is left untouched when the name is unknown.
bool ScalarType(std::string_view s, FxBaseType& t) {
    if (s == "float" || s == "half" || s == "double" || s == "min16float" || s == "min10float") {
        t = FxBaseType::Float;
    } else if (s == "int" || s == "uint" || s == "dword" || s == "min16int" || s == "min12int" ||
               s == "min16uint") {
        t = FxBaseType::Int;
    } else if (s == "bool") {
        t = FxBaseType::Bool;
    } else {
        return false;
    }
    return true;
}

// "float", "float3", "float4x3", "bool2"...
bool NumericType(std::string_view s, TypeInfo& info) {
    size_t digits = s.size();
    // The split runs backwards over digits and 'x', then the next loop moves forward again to a
    // digit from 1 to 4. "float4x4" steps back to offset 5 and splits into "float" and "4x4".
    // "matrix" loses its final 'x' going back and regains it going forward, so it is compared
    // whole and refused.
    while (digits > 0 && ((s[digits - 1] >= '0' && s[digits - 1] <= '9') || s[digits - 1] == 'x'))
        --digits;
    // A base name may itself end in digits ("min16float" does not; "float4x4" splits here).
    while (digits < s.size() && !(s[digits] >= '1' && s[digits] <= '4')) ++digits;
    FxBaseType base;
    if (!ScalarType(s.substr(0, digits), base)) return false;
    std::string_view dims = s.substr(digits);
    // The base type is written before the dimensions are checked, so a false return can still
    // leave info.type changed. Callers must go by the return value.
    info.type = base;
    if (dims.empty()) return true;
    if (dims.size() == 1 && dims[0] >= '1' && dims[0] <= '4') {
        info.columns = uint8_t(dims[0] - '0');
        return true;
    }
    // Rows come first, as in HLSL: "float4x3" gives rows 4 and columns 3. A single digit sets the
    // columns, so a vector is one row.
    if (dims.size() == 3 && dims[1] == 'x' && dims[0] >= '1' && dims[0] <= '4' && dims[2] >= '1' &&
        dims[2] <= '4') {
        info.rows = uint8_t(dims[0] - '0');
        info.columns = uint8_t(dims[2] - '0');
        return true;
    }
    return false;
}

// Unlike the numeric names, object type names match without regard to case, so "Texture2D" and
// "texture2D" give the same type. On no match t keeps its old value, which lets Declaration go on
// to try struct and typedef names.
bool ObjectType(std::string_view s, FxBaseType& t) {
    static const std::pair<const char*, FxBaseType> kObjects[] = {
        {"texture", FxBaseType::Texture},
        {"texture1D", FxBaseType::Texture1D},
        {"texture2D", FxBaseType::Texture2D},
        {"texture3D", FxBaseType::Texture3D},
        {"textureCUBE", FxBaseType::TextureCube},
        {"sampler", FxBaseType::Sampler},
        {"sampler1D", FxBaseType::Sampler1D},
        {"sampler2D", FxBaseType::Sampler2D},
        {"sampler3D", FxBaseType::Sampler3D},
        {"samplerCUBE", FxBaseType::SamplerCube},
        {"VertexShader", FxBaseType::VertexShader},
        {"PixelShader", FxBaseType::PixelShader},
        {"string", FxBaseType::String},
    };
    for (auto& o : kObjects)
        if (EqualsNoCase(o.first, s)) {
            t = o.second;
            return true;
        }
    return false;
}

// Folds ASCII letters by hand, so the result does not depend on the C locale.
std::string Lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
}

class Parser {
public:
    // src_ is a view into out.pre.text, not a copy. The preprocessed text must be complete before
    // the parser is built and must not change while it runs, or the tokens' offsets would point at
    // the wrong bytes.
    Parser(FxParsedEffect& out, std::vector<FxDiagnostic>& errors)
        : out_(out), errors_(errors), src_(out.pre.text) {}

    // The text is lexed completely before parsing, and the End token is kept as the last element
    // so that looking ahead has something to stop on. Parsing is then one pass, so a name must be
    // declared before its use. The textures that sampler_state blocks name are the exception: they
    // are looked up after the last declaration.
    bool Run() {
        // Blanking works on this copy while tokens keep reading src_. Both have the same length,
        // so an offset in one is the same place in the other.
        out_.hlsl = out_.pre.text;
        size_t pos = 0;
        for (;;) {
            FxToken t = LexToken(src_, pos);
            tokens_.push_back(t);
            if (t.kind == FxTokKind::End) break;
        }
        while (!failed_ && !AtEnd()) TopLevel();
        if (!failed_) ResolveReferences();
        return !failed_;
    }

private:
    // ---- token access ----
    bool AtEnd() const { return tokens_[pos_].kind == FxTokKind::End; }
    std::string_view Text(size_t i) const { return tokens_[i].Text(src_); }
    // Looking past the last token gives the End token again, so callers can test a token or two
    // ahead near the end of the file without a bounds check of their own.
    std::string_view Peek(size_t ahead = 0) const {
        size_t i = std::min(pos_ + ahead, tokens_.size() - 1);
        return Text(i);
    }
    bool Is(std::string_view s, size_t ahead = 0) const { return Peek(ahead) == s; }
    // Effect keywords ("technique", "pass", "compile", "sampler_state", "NULL"...) are
    // case-insensitive, as D3DX reads them; HLSL's own words and every name are not.
    bool IsKeyword(std::string_view s) const { return IsIdent() && EqualsNoCase(Peek(), s); }
    bool IsIdent(size_t ahead = 0) const {
        return tokens_[std::min(pos_ + ahead, tokens_.size() - 1)].kind == FxTokKind::Ident;
    }
    // At the end of the file the position stays on the End token. A loop that calls Next must
    // therefore test AtEnd as well, or it would spin there. The returned view points into the
    // source text, so it stays valid after the position has moved.
    std::string_view Next() {
        std::string_view s = Peek();
        if (!AtEnd()) ++pos_;
        return s;
    }
    uint32_t Offset() const { return tokens_[pos_].begin; }
    uint32_t LineHere() const { return out_.pre.LineOf(Offset()); }

    void Fail(std::string text) { FailAt(Offset(), std::move(text)); }
    // The first error wins and failed_ stays set. Code that runs on for a few steps after a
    // failure can call Fail again without adding follow-on errors, which is why several callers
    // check failed_ only after a group of steps.
    void FailAt(size_t offset, std::string text) {
        if (failed_) return;
        failed_ = true;
        errors_.push_back(out_.pre.At(offset, std::move(text)));
    }
    // The token is consumed only when it matches. On a mismatch the position stays put, so the
    // error points at the token that was found instead.
    bool Expect(std::string_view s) {
        if (Is(s)) {
            Next();
            return true;
        }
        Fail("expected '" + std::string(s) + "' but found '" +
             (AtEnd() ? std::string("end of file") : std::string(Peek())) + "'");
        return false;
    }
    // Returns an empty string on failure, with failed_ set. An identifier token is not empty, so
    // the two results cannot be confused.
    std::string ExpectIdent(const char* what) {
        if (!IsIdent()) {
            Fail(std::string("expected ") + what + " but found '" +
                 (AtEnd() ? std::string("end of file") : std::string(Peek())) + "'");
            return {};
        }
        return std::string(Next());
    }

    // Characters become spaces and line breaks stay, so neither the length nor the line numbers of
    // the HLSL change. Offsets taken from tokens remain usable after earlier parts have been
    // blanked.
    void Blank(size_t begin, size_t end) {
        for (size_t i = begin; i < end && i < out_.hlsl.size(); ++i)
            if (out_.hlsl[i] != '\n') out_.hlsl[i] = ' ';
    }
    // End offset of the previous token.
    uint32_t PrevEnd() const { return pos_ > 0 ? tokens_[pos_ - 1].end : 0; }

    // Skips a balanced group starting at the opening token.
    bool SkipGroup(std::string_view open, std::string_view close) {
        // Expects the opening token first, since the loop ends as soon as the level is back at 0.
        // It counts just the given pair, so other brackets inside are passed over unchecked. A
        // brace inside a string literal does not count, because the literal is one token and whole
        // tokens are compared.
        int level = 0;
        // Remembered so that a group left open is reported where it starts and not at the end of
        // the file.
        size_t start = Offset();
        do {
            if (AtEnd()) {
                FailAt(start,
                       "'" + std::string(open) + "' without matching '" + std::string(close) + "'");
                return false;
            }
            std::string_view t = Next();
            if (t == open) ++level;
            if (t == close) --level;
        } while (level > 0);
        return true;
    }

    // ---- top level ----
    void TopLevel() {
        // Handles one construct per call. Each branch either moves past at least one token or
        // fails, and Run's loop depends on that to finish.
        if (Is(";")) {
            Next();
        } else if (Is("#")) {
            // A '#' line still in the text is skipped up to the first token on another line. It is
            // not blanked, so it reaches the HLSL compiler as written.
            uint32_t line = LineHere();
            while (!AtEnd() && LineHere() == line) Next();
        } else if (IsKeyword("technique") || IsKeyword("technique9")) {
            Technique();
        } else if (IsKeyword("stateblock")) {
            StateBlock();
        } else if (Is("technique10") || Is("technique11") || Is("fxgroup")) {
            Fail("Direct3D 10 techniques are not supported ('" + std::string(Peek()) + "')");
        } else if (Is("struct")) {
            Next();
            // The name is recorded so that Declaration accepts it as a type later; a struct
            // without a name is allowed. The body stays in the HLSL, and the closing ';' is left
            // for the next call of TopLevel.
            if (IsIdent()) structs_.insert(std::string(Next()));
            if (Is("{")) SkipGroup("{", "}");
            // A variable of the struct type may follow; HLSL keeps it, we list it.
            if (!Is(";") && !failed_)
                Fail("declaring a variable inside a struct definition is not supported");
        } else if (Is("typedef")) {
            // The last identifier before the ';' is taken as the new name, so "typedef float3
            // Vec;" records Vec. The type behind it is not kept: Declaration gives variables of
            // that type the Struct base type, and their initial values are then not evaluated.
            std::string last;
            while (!AtEnd() && !Is(";")) {
                if (IsIdent()) last = std::string(Peek());
                Next();
            }
            Expect(";");
            typedefs_.insert(last);
        } else if (Is("cbuffer") || Is("tbuffer")) {
            Fail("constant buffers (cbuffer) are not supported in Direct3D 9 effects");
        } else {
            Declaration();
        }
    }

    // "stateblock name = stateblock_state { ... };": no pass can apply one here, so it is
    // read past and left out of the HLSL.
    void StateBlock() {
        size_t start = Offset();
        Next();
        ExpectIdent("a name");
        if (failed_ || !Expect("=")) return;
        if (!IsKeyword("stateblock_state")) {
            Fail("a stateblock's initializer must be a stateblock_state block");
            return;
        }
        Next();
        if (!Is("{")) {
            Fail("expected '{' but found '" + std::string(Peek()) + "'");
            return;
        }
        if (!SkipGroup("{", "}") || !Expect(";")) return;
        // Blanked only once the closing ';' has been read, so the whole statement leaves the HLSL
        // in one piece.
        Blank(start, PrevEnd());
    }

    // Modifiers, a type, a name; then a function or variables.
    void Declaration() {
        // Kept from before the modifiers, so that blanking an object declaration later also takes
        // out a leading "static" or "uniform".
        size_t start = Offset();
        bool isStatic = false, isConst = false, isShared = false;
        for (;;) {
            // Modifiers may come in any order and number. Just three of them change what is
            // recorded here; the rest are stepped over and stay in the HLSL, which gives them
            // their meaning.
            std::string_view m = Peek();
            if (m == "static")
                isStatic = true;
            else if (m == "const")
                isConst = true;
            else if (m == "shared")
                isShared = true;
            else if (m == "uniform" || m == "extern" || m == "volatile" || m == "row_major" ||
                     m == "column_major" || m == "inline" || m == "precise" || m == "snorm" ||
                     m == "unorm" || m == "nointerpolation" || m == "groupshared") {
            } else {
                break;
            }
            Next();
        }
        if (!IsIdent()) {
            Fail("unexpected '" + std::string(Peek()) + "' at file level");
            return;
        }
        size_t sharedOffset = 0;
        if (isShared) {
            // "shared" is effect syntax: HLSL proper does not know it.
            for (size_t i = start; i < Offset(); ++i)
                if (src_.compare(i, 6, "shared") == 0) sharedOffset = i;
            Blank(sharedOffset, sharedOffset + 6);
        }
        std::string typeName(Next());
        TypeInfo type;
        if (typeName == "vector" || typeName == "matrix") {
            // Without a "<...>" part HLSL reads "vector" as float4 and "matrix" as float4x4, which
            // are the values set here. "matrix<float, 3, 4>" then replaces them with 3 rows and 4
            // columns.
            type.type = FxBaseType::Float;
            type.rows = typeName == "matrix" ? 4 : 1;
            type.columns = 4;
            if (Is("<")) {
                // vector<float, 3>, matrix<float, 3, 4>
                Next();
                std::string elem = ExpectIdent("an element type");
                if (!ScalarType(elem, type.type)) Fail("bad element type '" + elem + "'");
                std::vector<int> dims;
                while (Is(",")) {
                    Next();
                    // A token that is not a number becomes 0 through atoi, and the range check
                    // below refuses it as a bad dimension.
                    dims.push_back(std::atoi(std::string(Next()).c_str()));
                }
                Expect(">");
                if (typeName == "vector" && dims.size() == 1) type.columns = uint8_t(dims[0]);
                if (typeName == "matrix" && dims.size() == 2) {
                    type.rows = uint8_t(dims[0]);
                    type.columns = uint8_t(dims[1]);
                }
                if (type.rows < 1 || type.rows > 4 || type.columns < 1 || type.columns > 4)
                    Fail("bad dimensions of " + typeName);
            }
        } else if (!NumericType(typeName, type) && !ObjectType(typeName, type.type)) {
            // Only names seen earlier in the file count, because there is one pass. Void is
            // accepted at this point for functions and refused further down for a variable.
            if (structs_.count(typeName) || typedefs_.count(typeName)) {
                type.type = FxBaseType::Struct;
            } else if (typeName == "void") {
                type.type = FxBaseType::Void;
            } else {
                Fail("unknown type '" + typeName + "'");
                return;
            }
        }
        if (failed_) return;
        // A name followed directly by '(' is what tells a function from a variable. At this point
        // the type has been consumed and the name has not.
        if (IsIdent() && Is("(", 1)) {
            Function();
            return;
        }
        if (type.type == FxBaseType::Void) {
            Fail("expected a function after 'void'");
            return;
        }
        // Declarations of these types are blanked whole, since the HLSL compiler has no use for
        // them. Samplers are absent from the list because HLSL still needs the variable; only
        // their effect syntax is blanked, piece by piece, in Semantics, VariableDeclarator and
        // SamplerVariable.
        bool object = IsTexture(type.type) || type.type == FxBaseType::String ||
                      type.type == FxBaseType::VertexShader || type.type == FxBaseType::PixelShader;
        // One type can serve several names: "float a = 1, b;" calls Variable twice. Array size,
        // semantic and annotations belong to each name, while the modifiers apply to the whole
        // list.
        for (;;) {
            Variable(typeName, type, isStatic, isConst, isShared);
            if (failed_) return;
            if (Is(",")) {
                Next();
                continue;
            }
            break;
        }
        if (!Expect(";")) return;
        if (object) Blank(start, PrevEnd());
    }

    // Functions are stepped over and stay in the HLSL untouched; nothing about them is recorded. A
    // shader's entry point is therefore kept by name and not looked up in this parser.
    void Function() {
        Next();  // name
        if (!SkipGroup("(", ")")) return;
        // Steps over the colon and the word after it, then over a bracketed part if there is one,
        // so both ": COLOR0" and ": register(c0)" are passed.
        while (Is(":")) {
            Next();
            Next();
            if (Is("(")) SkipGroup("(", ")");
        }
        // A prototype ends here, without a body.
        if (Is(";")) {
            Next();
            return;
        }
        if (!Is("{")) {
            Fail("expected a function body");
            return;
        }
        SkipGroup("{", "}");
    }

    // Returns 0 only after a failure, so callers check failed_ and 0 stays free to mean "not an
    // array". With "static const int N = 4;" before it, "[N * 2]" evaluates to 8.
    uint32_t ArraySize() {
        // "[" expr "]"
        size_t at = Offset();
        Next();
        size_t begin = pos_;
        int level = 0;
        // Nested brackets are counted so that an index inside the size expression does not end it
        // early.
        while (!AtEnd() && !(level == 0 && Is("]"))) {
            if (Is("[")) ++level;
            if (Is("]")) --level;
            Next();
        }
        size_t end = pos_;
        if (!Expect("]")) return 0;
        std::vector<float> v;
        std::string why;
        if (begin == end) {
            FailAt(at, "arrays without a size are not supported");
            return 0;
        }
        if (!Evaluate(begin, end, v, why)) {
            // Often a macro the program defines when it creates the effect: name it.
            FailAt(at, "array size is not a constant we can evaluate (" + why + ")");
            return 0;
        }
        // Values are floats, so the size must be a whole number as well as in range: "[2.5]" is
        // refused by the comparison with floor. The upper limit of 65536 is still exact in a
        // float.
        if (v.size() != 1 || v[0] < 1 || v[0] > 65536 || v[0] != std::floor(v[0])) {
            FailAt(at, "array size is not a constant we can evaluate");
            return 0;
        }
        return uint32_t(v[0]);
    }

    // ---- variables ----
    // What follows the type of one variable: its name, array sizes, semantic, register and
    // annotations.
    struct Declarator {
        std::string name;
        size_t nameOffset = 0;
        // 0 means the variable is not an array. Several dimensions are multiplied into one count.
        uint32_t arrayCount = 0;
        std::string semantic;
        // Set for sampler registers only ("s3"); the constant classes c, b and i go into the two
        // fields below. -1 means no register was given.
        int registerIndex = -1;
        // register(c4), register(b1), register(i2), register(ps, c2): class letter and number.
        char constantClass = 0;
        int constantRegister = -1;
        std::vector<FxAnnotation> annotations;
    };

    // One variable of a declaration: a static constant, a sampler, a shader (array) or a
    // parameter.
    void Variable(const std::string& typeName, const TypeInfo& type, bool isStatic, bool isConst,
                  bool isShared) {
        Declarator d;
        if (!VariableDeclarator(type, d)) return;
        // Static is tested first, so a static variable of whatever type becomes a constant and not
        // a parameter. The '=' and what follows are still unread here, and the handler chosen must
        // consume them.
        if (isStatic)
            StaticConstant(d.name);
        else if (IsSampler(type.type))
            SamplerVariable(type, d);
        else if (type.type == FxBaseType::VertexShader || type.type == FxBaseType::PixelShader)
            ShaderArrayVariable(type, d);
        else
            ParameterVariable(typeName, type, isConst, isShared, d);
    }

    // Reads everything between the type and the '=' in a fixed order: name, array sizes, semantics
    // and registers, annotations. The position is left at '=', ',' or ';' for Variable and
    // Declaration to go on from.
    bool VariableDeclarator(const TypeInfo& type, Declarator& d) {
        d.nameOffset = Offset();
        d.name = ExpectIdent("a name");
        if (failed_) return false;
        while (Is("[")) {
            uint32_t n = ArraySize();
            if (failed_) return false;
            // "float m[2][3]" gives 6. The test is needed because 0 stands for "no size yet" and
            // would otherwise turn the product into 0.
            d.arrayCount = d.arrayCount ? d.arrayCount * n : n;
        }
        if (!Semantics(type, d)) return false;
        if (Is("<")) {
            size_t annStart = Offset();
            Annotations(d.annotations);
            Blank(annStart, PrevEnd());
            if (failed_) return false;
        }
        return true;
    }

    // ": SEMANTIC" and ": register(...)" after a name. A sampler's semantic is effect syntax.
    bool Semantics(const TypeInfo& type, Declarator& d) {
        // Runs for as long as a colon follows, so a semantic and a register can both be given, in
        // either order. If there are two semantics, the last one is kept.
        while (Is(":")) {
            size_t semStart = Offset();
            Next();
            std::string s = ExpectIdent("a semantic");
            if (failed_) return false;
            if (s == "register") {
                size_t open = pos_;
                if (!SkipGroup("(", ")")) return false;
                // register(s3), register(vs, c4)...
                for (size_t i = open; i < pos_; ++i) {
                    // A register token is a letter followed by a digit. In "register(ps, c2)" the
                    // tokens "ps", "," and the brackets fail that test, and "c2" gives class c and
                    // number 2. Setting bit 0x20 folds the letter to lower case, so "C2" reads the
                    // same.
                    std::string_view r = Text(i);
                    if (r.size() < 2 || r[1] < '0' || r[1] > '9') continue;
                    char c = char(r[0] | 0x20);
                    int n = std::atoi(std::string(r.substr(1)).c_str());
                    if (c == 's') d.registerIndex = n;
                    if (c == 'c' || c == 'b' || c == 'i') {
                        d.constantClass = c;
                        d.constantRegister = n;
                    }
                }
            } else {
                d.semantic = s;
                // Only a sampler's semantic is blanked. On other variables it stays in the HLSL,
                // and d.semantic keeps a copy for the parameter.
                if (IsSampler(type.type)) Blank(semStart, PrevEnd());
            }
        }
        return true;
    }

    // Not a parameter; its value may size arrays or seed later initial values.
    void StaticConstant(const std::string& name) {
        if (!Is("=")) return;
        Next();
        size_t begin = pos_;
        SkipInitializer();
        std::vector<float> v;
        std::string why;
        // A value that cannot be evaluated is no error at this point, because the declaration
        // stays in the HLSL for the compiler to deal with. The name simply remains undefined here,
        // and an array size that needs it fails later with the reason.
        if (!failed_ && Evaluate(begin, pos_, v, why)) constants_[name] = v;
    }

    void SamplerVariable(const TypeInfo& type, const Declarator& d) {
        FxSampler s;
        s.name = d.name;
        s.type = type.type;
        s.arrayCount = d.arrayCount;
        s.registerIndex = d.registerIndex;
        if (Is("=")) {
            // Everything from the '=' to the end of the block is blanked, which leaves the bare
            // sampler variable and its register in the HLSL.
            size_t eq = Offset();
            Next();
            SamplerStateBlock(s, d.arrayCount);
            Blank(eq, PrevEnd());
        }
        // Must come after SamplerStateBlock. The block notes its textures and bindings under
        // samplers.size(), which is this sampler's index only as long as nothing has been added to
        // the list in between.
        out_.effect.samplers.push_back(std::move(s));
    }

    // "VertexShader vs = compile ...;" or an array of them, "= { compile ..., ... }".
    void ShaderArrayVariable(const TypeInfo& type, const Declarator& d) {
        // A single shader is stored as an array with one element, so passes look up both kinds the
        // same way. Without an initializer the list stays empty, and ShaderVariable refuses a pass
        // that names it.
        FxShaderArray a;
        a.name = d.name;
        a.pixel = type.type == FxBaseType::PixelShader;
        if (Is("=")) {
            Next();
            if (Is("{")) {
                Next();
                while (!failed_ && !Is("}")) {
                    a.elements.push_back(ShaderValue(a.pixel));
                    // A comma before the closing brace is accepted, since the loop tests for '}'
                    // again after stepping over it.
                    if (Is(","))
                        Next();
                    else
                        break;
                }
                Expect("}");
            } else {
                a.elements.push_back(ShaderValue(a.pixel));
            }
        }
        // The check applies when a size was written: "PixelShader p[3]" with two shaders is
        // refused, and so is one without an initializer. Without a size, the number of shaders
        // listed decides.
        if (d.arrayCount && a.elements.size() != d.arrayCount && !failed_)
            FailAt(d.nameOffset, "shader array '" + d.name + "' has " +
                                     std::to_string(a.elements.size()) + " shaders for " +
                                     std::to_string(d.arrayCount) + " elements");
        out_.shaderArrays.push_back(std::move(a));
    }

    void ParameterVariable(const std::string& typeName, const TypeInfo& type, bool isConst,
                           bool isShared, Declarator& d) {
        FxParameter p;
        p.name = d.name;
        p.semantic = d.semantic;
        p.typeName = typeName;
        p.type = type.type;
        p.rows = type.rows;
        p.columns = type.columns;
        p.arrayCount = d.arrayCount;
        p.shared = isShared;
        p.isConst = isConst;
        p.annotations = std::move(d.annotations);
        // The initial value is read before the parameter joins the list, so an expression cannot
        // refer to the parameter it belongs to.
        if (Is("=") && !InitialValue(p)) return;
        if (FindParam(p.name) >= 0) {
            FailAt(d.nameOffset, "parameter '" + p.name + "' is declared twice");
            return;
        }
        // Records the index the parameter is about to get, so this has to stay ahead of the
        // push_back below. Parameters are only ever appended here, so an index taken once stays
        // right.
        if (d.constantRegister >= 0)
            constantRegisters_.push_back(
                {d.constantClass, d.constantRegister, int32_t(out_.effect.parameters.size())});
        out_.effect.parameters.push_back(std::move(p));
    }

    // "= value" of a parameter: a string literal for a string, else a constant expression.
    bool InitialValue(FxParameter& p) {
        size_t eq = Offset();
        Next();
        size_t begin = pos_;
        SkipInitializer();
        if (failed_) return false;
        if (p.type == FxBaseType::String) {
            // Exactly one string token is accepted. Its text still has the quotes, which substr
            // cuts off; what lies between them is copied as written, with escapes unchanged.
            if (pos_ - begin == 1 && tokens_[begin].kind == FxTokKind::String) {
                std::string_view s = Text(begin);
                p.initialText = std::string(s.substr(1, s.size() - 2));
            } else {
                FailAt(eq, "a string parameter needs a string literal");
                return false;
            }
        } else if (IsTexture(p.type)) {
            FailAt(eq, "textures cannot have an initial value");
            // For a struct the initializer has been stepped over and stays in the HLSL. p.initial
            // remains empty, because nothing here knows the struct's members.
            return false;
        } else if (p.type != FxBaseType::Struct) {
            return ConstantInitialValue(p, begin, eq);
        }
        return true;
    }

    // The value of tokens begin..pos_, one number or one per element of the parameter's type.
    bool ConstantInitialValue(FxParameter& p, size_t begin, size_t eq) {
        std::string why;
        if (!Evaluate(begin, pos_, p.initial, why)) {
            FailAt(eq,
                   "initial value of '" + p.name + "' is not a constant expression (" + why + ")");
            return false;
        }
        // The number of components the type holds: a float4x3 array of 2 needs 4 * 3 * 2 = 24. An
        // array count of 0 means a single element and is taken as 1.
        size_t count = size_t(p.rows) * p.columns * (p.arrayCount ? p.arrayCount : 1);
        // One number fills the whole type, as in "float3 c = 1;", which becomes 1, 1, 1. Any other
        // mismatch is an error below.
        if (p.initial.size() == 1 && count > 1) p.initial.assign(count, p.initial[0]);
        if (p.initial.size() != count) {
            FailAt(eq, "initial value of '" + p.name + "' has " + std::to_string(p.initial.size()) +
                           " components, the type " + std::to_string(count));
            return false;
        }
        // From here on the parameter can be used in later initial values, annotations and array
        // sizes, where its initial value stands in for it.
        constants_[p.name] = p.initial;
        return true;
    }

    // A linear search with an exact, case-sensitive comparison. The index it returns is what
    // bindings, selectors and texture references store; -1 means no such parameter has been
    // declared so far.
    int FindParam(std::string_view name) const {
        for (size_t i = 0; i < out_.effect.parameters.size(); ++i)
            if (out_.effect.parameters[i].name == name) return int(i);
        return -1;
    }

    // Skips an initializer up to ',' or ';' at nesting level 0.
    void SkipInitializer() {
        // One counter serves all three kinds of bracket, so only the depth is checked and not
        // whether the kinds match.
        int level = 0;
        size_t start = Offset();
        while (!AtEnd()) {
            std::string_view t = Peek();
            // The ',' or ';' is left in place, because Declaration uses it to choose between
            // another variable and the end. In "float3 a = float3(1, 2, 3), b;" the commas inside
            // the brackets are at level 1 and are passed over.
            if (level == 0 && (t == "," || t == ";")) return;
            if (t == "{" || t == "(" || t == "[") ++level;
            if (t == "}" || t == ")" || t == "]") {
                if (--level < 0) {
                    Fail("unbalanced '" + std::string(t) + "'");
                    return;
                }
            }
            Next();
        }
        FailAt(start, "initializer without ';'");
    }

    // ---- annotations ----
    void Annotations(std::vector<FxAnnotation>& list) {
        // The caller has seen the '<'. Each entry must end with ';', the last one included.
        // Blanking is left to the caller, since a technique blanks its annotations together with
        // the rest of its text.
        Next();  // <
        while (!failed_ && !Is(">")) {
            if (AtEnd()) {
                Fail("annotation list without '>'");
                return;
            }
            FxAnnotation a;
            std::string typeName = ExpectIdent("an annotation type");
            if (failed_) return;
            TypeInfo t;
            if (NumericType(typeName, t)) {
                a.type = t.type;
                a.rows = t.rows;
                a.columns = t.columns;
            } else if (typeName == "string") {
                a.type = FxBaseType::String;
            } else {
                Fail("unsupported annotation type '" + typeName + "'");
                return;
            }
            a.name = ExpectIdent("an annotation name");
            if (!Expect("=")) return;
            size_t begin = pos_;
            size_t eq = Offset();
            // A '>' ends the value as well as a ';' does, so that a missing ';' is reported in
            // this list and the scan does not run on into the file. Bracketed groups are stepped
            // over as a whole, so what they contain cannot end the value.
            while (!AtEnd() && !Is(";") && !Is(">")) {
                if (Is("{") || Is("(")) {
                    if (!SkipGroup(Peek(), Is("{") ? "}" : ")")) return;
                    continue;
                }
                Next();
            }
            if (a.type == FxBaseType::String) {
                if (pos_ - begin != 1 || tokens_[begin].kind != FxTokKind::String) {
                    FailAt(eq, "annotation '" + a.name + "' needs a string literal");
                    return;
                }
                std::string_view s = Text(begin);
                a.text = std::string(s.substr(1, s.size() - 2));
            } else {
                std::string why;
                // Evaluate moves a cursor of its own, so pos_ still stands at the end of the value
                // when the ';' is checked.
                if (!Evaluate(begin, pos_, a.numbers, why)) {
                    FailAt(eq,
                           "value of annotation '" + a.name + "' is not a constant (" + why + ")");
                    return;
                }
            }
            if (!Expect(";")) return;
            list.push_back(std::move(a));
        }
        Expect(">");
    }

    // ---- constant expressions ----
    bool Evaluate(size_t begin, size_t end, std::vector<float>& out, std::string& why) {
        // Evaluates the tokens from begin up to, but not including, end, without touching pos_.
        // The methods below descend from brace lists through sums and products to single values.
        // The cursor is shared member state, so one evaluation must finish before another starts.
        // On false, why holds the reason and the contents of out should not be used.
        evalPos_ = begin;
        evalEnd_ = end;
        out.clear();
        why.clear();
        if (!EvalItem(out, why, 0)) return false;
        // Leftover tokens make the value invalid: "1 2" stops after the 1 and reports the 2.
        if (evalPos_ != evalEnd_) {
            why = "unexpected '" + std::string(Text(evalPos_)) + "'";
            return false;
        }
        return true;
    }
    // Past the end this gives an empty view, which equals no operator or bracket. The operator
    // loops then stop without a bounds test of their own.
    std::string_view EPeek() const { return evalPos_ < evalEnd_ ? Text(evalPos_) : ""; }
    bool EvalItem(std::vector<float>& out, std::string& why, int depth) {
        if (depth > kMaxExpressionDepth) {
            why = "nested too deeply";
            return false;
        }
        // Braces only group, and the result is flat: "{ {1, 2}, {3, 4} }" gives 1, 2, 3, 4.
        // Whether the total fits the type is checked by the caller. A comma before the closing
        // brace is accepted.
        if (EPeek() == "{") {
            ++evalPos_;
            while (EPeek() != "}") {
                if (evalPos_ >= evalEnd_) {
                    why = "missing '}'";
                    return false;
                }
                if (!EvalItem(out, why, depth + 1)) return false;
                if (EPeek() == ",")
                    ++evalPos_;
                else if (EPeek() != "}") {
                    why = "expected ',' or '}'";
                    return false;
                }
            }
            ++evalPos_;
            return true;
        }
        // A vector of its own is needed because EvalSum overwrites its result, while out collects
        // the values of the items before this one.
        std::vector<float> v;
        if (!EvalSum(v, why, depth + 1)) return false;
        out.insert(out.end(), v.begin(), v.end());
        return true;
    }
    static bool Combine(std::vector<float>& a, const std::vector<float>& b, char op,
                        std::string& why) {
        // Sizes must match unless one side is a single number, which is then applied to every
        // component: float3(1, 2, 3) * 2 gives 2, 4, 6.
        if (a.size() != b.size() && a.size() != 1 && b.size() != 1) {
            why = "operands of different sizes";
            return false;
        }
        size_t n = std::max(a.size(), b.size());
        std::vector<float> r(n);
        for (size_t i = 0; i < n; ++i) {
            float x = a[a.size() == 1 ? 0 : i], y = b[b.size() == 1 ? 0 : i];
            r[i] = op == '+' ? x + y : op == '-' ? x - y : op == '*' ? x * y : x / y;
        }
        a = std::move(r);
        return true;
    }
    bool EvalSum(std::vector<float>& out, std::string& why, int depth) {
        if (!EvalProduct(out, why, depth)) return false;
        // Working in a loop makes the operators group from the left, so 8 - 3 - 2 is (8 - 3) - 2 =
        // 3. EvalProduct does the same one level down, which gives '*' and '/' their higher
        // precedence.
        while (EPeek() == "+" || EPeek() == "-") {
            char op = EPeek()[0];
            ++evalPos_;
            std::vector<float> b;
            if (!EvalProduct(b, why, depth) || !Combine(out, b, op, why)) return false;
        }
        return true;
    }
    bool EvalProduct(std::vector<float>& out, std::string& why, int depth) {
        if (!EvalUnary(out, why, depth)) return false;
        while (EPeek() == "*" || EPeek() == "/") {
            char op = EPeek()[0];
            ++evalPos_;
            std::vector<float> b;
            if (!EvalUnary(b, why, depth) || !Combine(out, b, op, why)) return false;
        }
        return true;
    }
    bool EvalUnary(std::vector<float>& out, std::string& why, int depth) {
        // Signs, brackets, casts and calls all recurse through here with a greater depth, so this
        // one test bounds the recursion of an expression. EvalItem has the same test for nested
        // braces.
        if (depth > kMaxExpressionDepth) {
            why = "nested too deeply";
            return false;
        }
        // A sign binds tighter than a product and applies to every component, so -float2(1, 2)
        // gives -1, -2. Repeated signs are handled by the recursion.
        if (EPeek() == "-" || EPeek() == "+") {
            bool neg = EPeek() == "-";
            ++evalPos_;
            if (!EvalUnary(out, why, depth + 1)) return false;
            if (neg)
                for (float& f : out) f = -f;
            return true;
        }
        if (evalPos_ >= evalEnd_) {
            why = "missing value";
            return false;
        }
        const FxToken& t = tokens_[evalPos_];
        std::string_view s = Text(evalPos_);
        if (s == "(") {
            ++evalPos_;
            // A cast "(float3) x" applies no change to constant values we keep.
            TypeInfo ti;
            // It is a cast only when ')' comes directly after the type name. "(float3(1, 2, 3))"
            // has a '(' there and is read as a bracketed constructor. The cast does not widen the
            // value either: "(float3) 1" stays one number, which ConstantInitialValue then spreads
            // over the type.
            if (evalPos_ + 1 < evalEnd_ && NumericType(Text(evalPos_), ti) &&
                Text(evalPos_ + 1) == ")") {
                evalPos_ += 2;
                return EvalUnary(out, why, depth + 1);
            }
            if (!EvalSum(out, why, depth + 1)) return false;
            if (EPeek() != ")") {
                why = "missing ')'";
                return false;
            }
            ++evalPos_;
            return true;
        }
        if (t.kind == FxTokKind::Number) {
            ++evalPos_;
            std::string n(s);
            // Hexadecimal numbers are kept apart because 'f' is a digit in them. "0xFFu" loses
            // just the 'u' and gives 255, while "1.5f" loses its 'f' and gives 1.5.
            bool hex = n.size() > 2 && n[0] == '0' && (n[1] == 'x' || n[1] == 'X');
            while (!n.empty() && !hex &&
                   std::string("fFhHlLuU").find(n.back()) != std::string::npos)
                n.pop_back();
            while (!n.empty() && hex && std::string("lLuU").find(n.back()) != std::string::npos)
                n.pop_back();
            char* endp = nullptr;
            double v =
                hex ? double(std::strtoull(n.c_str(), &endp, 16)) : std::strtod(n.c_str(), &endp);
            // The conversion must use up the whole token. Characters left after the suffixes are
            // gone make the number bad and are not silently dropped.
            if (!endp || *endp) {
                why = "bad number '" + std::string(s) + "'";
                return false;
            }
            // Numbers are kept as float, so whole numbers are exact up to 16777216; beyond that
            // some are rounded.
            out.assign(1, float(v));
            return true;
        }
        if (t.kind == FxTokKind::Ident) {
            ++evalPos_;
            if (s == "true" || s == "TRUE") {
                out.assign(1, 1.0f);
                return true;
            }
            if (s == "false" || s == "FALSE") {
                out.assign(1, 0.0f);
                return true;
            }
            TypeInfo ti;
            // Tested before intrinsics and constants, so that a type name followed by '(' is read
            // as a constructor. The test also fills ti, which gives the size wanted below. For
            // "vector" and "matrix" it stays 1 by 1.
            if (EPeek() == "(" && (NumericType(s, ti) || s == "vector" || s == "matrix")) {
                // A constructor: its arguments, flattened.
                ++evalPos_;
                out.clear();
                // If the ')' is missing, the loop still ends: at the end of the range EvalSum
                // finds no value and fails with "missing value".
                while (EPeek() != ")") {
                    std::vector<float> a;
                    if (!EvalSum(a, why, depth + 1)) return false;
                    out.insert(out.end(), a.begin(), a.end());
                    if (EPeek() == ",")
                        ++evalPos_;
                    else if (EPeek() != ")") {
                        why = "expected ',' or ')'";
                        return false;
                    }
                }
                ++evalPos_;
                // A constructor with one number fills its type, so float3(0) gives 0, 0, 0 and
                // float4x4(1) gives sixteen ones. With more arguments the values are joined in
                // order, as in float4(float3(1, 2, 3), 4), and the count is left to the caller to
                // compare.
                size_t want = size_t(ti.rows) * ti.columns;
                if (NumericType(s, ti) && out.size() == 1 && want > 1) out.assign(want, out[0]);
                return true;
            }
            if (EPeek() == "(") return EvalIntrinsic(s, out, why, depth);
            // Holds static constants and parameters whose initial value has been read. A parameter
            // with no initial value is not in here, and the message below tells that case apart
            // from an unknown name.
            auto it = constants_.find(std::string(s));
            if (it != constants_.end()) {
                out = it->second;
                return true;
            }
            // An undefined name is most often a macro the program defines when it creates the
            // effect (fxc takes those as -D NAME=VALUE).
            why = "'" + std::string(s) + "' is " +
                  (FindParam(s) >= 0 ? "a parameter without a constant value" : "not defined");
            return false;
        }
        why = "unexpected '" + std::string(s) + "'";
        return false;
    }

    // The intrinsics initial values use ("normalize(float3(1, 1, -1))"), evaluated as the
    // Direct3D effect compiler's preshaders would.
    bool EvalIntrinsic(std::string_view name, std::vector<float>& out, std::string& why,
                       int depth) {
        // The cursor stands on the '('. Each argument gets a vector of its own, since the
        // functions need to know where one ends and the next begins.
        ++evalPos_;
        std::vector<std::vector<float>> args;
        while (EPeek() != ")") {
            args.emplace_back();
            if (!EvalSum(args.back(), why, depth + 1)) return false;
            if (EPeek() == ",")
                ++evalPos_;
            else if (EPeek() != ")") {
                why = "expected ',' or ')'";
                return false;
            }
        }
        ++evalPos_;
        // Applies f to each component, so sqrt(float2(4, 9)) gives 2, 3. With more or fewer than
        // one argument it returns false, which ends in the common error below.
        auto unary = [&](float (*f)(float)) {
            if (args.size() != 1) return false;
            out = args[0];
            for (float& v : out) v = f(v);
            return true;
        };
        // Stops at the shorter of the two, so the "dot" branch compares the sizes first and a
        // mismatch is refused.
        auto dot = [](const std::vector<float>& a, const std::vector<float>& b) {
            float d = 0;
            for (size_t i = 0; i < a.size() && i < b.size(); ++i) d += a[i] * b[i];
            return d;
        };
        // Stays false for an unknown name as well as for a wrong number or size of arguments; all
        // of them end in the same message.
        bool ok = false;
        if (name == "sqrt")
            ok = unary([](float v) { return std::sqrt(v); });
        else if (name == "abs")
            ok = unary([](float v) { return std::fabs(v); });
        else if (name == "sin")
            ok = unary([](float v) { return std::sin(v); });
        else if (name == "cos")
            ok = unary([](float v) { return std::cos(v); });
        else if (name == "tan")
            ok = unary([](float v) { return std::tan(v); });
        else if (name == "exp")
            ok = unary([](float v) { return std::exp(v); });
        else if (name == "log")
            ok = unary([](float v) { return std::log(v); });
        else if (name == "radians")
            ok = unary([](float v) { return v * 0.017453292519943295f; });
        else if (name == "degrees")
            ok = unary([](float v) { return v * 57.29577951308232f; });
        else if (name == "saturate")
            ok = unary([](float v) { return v < 0.0f ? 0.0f : v > 1.0f ? 1.0f : v; });
        else if (name == "length" && args.size() == 1) {
            out.assign(1, std::sqrt(dot(args[0], args[0])));
            ok = true;
        } else if (name == "normalize" && args.size() == 1) {
            // A vector of length 0 gives zeros, which avoids dividing by 0. For float3(1, 1, -1)
            // the length is about 1.732, and the result about 0.577, 0.577, -0.577.
            float l = std::sqrt(dot(args[0], args[0]));
            out = args[0];
            for (float& v : out) v = l > 0 ? v / l : 0.0f;
            ok = true;
        } else if (name == "dot" && args.size() == 2 && args[0].size() == args[1].size()) {
            out.assign(1, dot(args[0], args[1]));
            ok = true;
        } else if ((name == "min" || name == "max" || name == "pow") && args.size() == 2 &&
                   args[0].size() == args[1].size()) {
            // These three need arguments of equal size. A single number is not spread over the
            // other side here, as Combine does for the operators.
            out = args[0];
            for (size_t i = 0; i < out.size(); ++i)
                out[i] = name == "min"   ? std::min(out[i], args[1][i])
                         : name == "max" ? std::max(out[i], args[1][i])
                                         : std::pow(out[i], args[1][i]);
            ok = true;
        }
        if (!ok) why = "'" + std::string(name) + "' cannot be evaluated here";
        return ok;
    }

    // ---- samplers ----
    void SamplerStateBlock(FxSampler& s, uint32_t arrayCount) {
        if (!IsKeyword("sampler_state")) {
            Fail("a sampler's initializer must be a sampler_state block");
            return;
        }
        // One block describes one sampler, and s.state has room for a single state, so a block on
        // an array is refused.
        if (arrayCount) {
            Fail("sampler arrays with sampler_state are not supported");
            return;
        }
        Next();
        if (!Expect("{")) return;
        while (!failed_ && !Is("}")) {
            if (AtEnd()) {
                Fail("sampler_state without '}'");
                return;
            }
            size_t at = Offset();
            std::string name = ExpectIdent("a sampler state");
            if (!Expect("=")) return;
            size_t begin = pos_;
            while (!AtEnd() && !Is(";") && !Is("}")) Next();
            size_t end = pos_;
            if (!Expect(";")) return;
            if (EqualsNoCase(name, "Texture")) {
                std::string ref = Reference(begin, end);
                if (ref.empty()) {
                    FailAt(at, "sampler '" + s.name + "': Texture must name a texture as <name>");
                    return;
                }
                // Looked up after the whole file has been read, because the texture may be
                // declared after the sampler. The offset is kept so that an error then still
                // points at this state.
                samplerTextures_.push_back({out_.effect.samplers.size(), ref, at});
                continue;
            }
            uint32_t bit = 0;
            int param = StateParameter(begin, end);
            // A parameter takes precedence over a value name spelled the same. When the state
            // itself is unknown, the entry falls through to ApplySamplerValue, which reports it.
            if (param >= 0 && LookupSamplerState(name, bit)) {
                out_.samplerBindings.push_back({uint32_t(out_.effect.samplers.size()), bit, param});
                continue;
            }
            ApplySamplerValue(s.state, name, begin, end, at);
        }
        Expect("}");
    }

    // "<name>", "(name)" or "name" between begin and end.
    std::string Reference(size_t begin, size_t end) const {
        // Exactly three tokens with a matching pair of brackets, or one bare identifier. Anything
        // else gives an empty string, which callers treat as "not a reference".
        if (end - begin == 3 &&
            ((Text(begin) == "<" && Text(begin + 2) == ">") ||
             (Text(begin) == "(" && Text(begin + 2) == ")")) &&
            tokens_[begin + 1].kind == FxTokKind::Ident)
            return std::string(Text(begin + 1));
        if (end - begin == 1 && tokens_[begin].kind == FxTokKind::Ident)
            return std::string(Text(begin));
        return {};
    }

    // A state's value written as a numeric parameter ("<g_Blend>", "(g_Blend)", "g_Blend"),
    // which the pass reads when it is applied; -1 when the value is not one.
    int StateParameter(size_t begin, size_t end) const {
        std::string ref = Reference(begin, end);
        int index = ref.empty() ? -1 : FindParam(ref);
        // A plain value such as LINEAR also comes through here as a bare name. It normally names
        // no parameter, gives -1, and the caller goes on to look it up as a value.
        if (index < 0) return -1;
        FxBaseType t = out_.effect.parameters[size_t(index)].type;
        // Textures, strings and structs are turned away, since a state needs a number. Only
        // parameters declared before this point can be found.
        return t == FxBaseType::Bool || t == FxBaseType::Int || t == FxBaseType::Float ? index : -1;
    }

    // Puts one space between tokens whatever the source had, so "RED|GREEN" and "RED | GREEN"
    // become the same text for the value lookup and for messages.
    std::string Joined(size_t begin, size_t end) const {
        std::string s;
        for (size_t i = begin; i < end; ++i) {
            if (i > begin) s += ' ';
            s += Text(i);
        }
        return s;
    }

    bool ApplySamplerValue(FxSamplerState& state, const std::string& name, size_t begin, size_t end,
                           size_t at) {
        uint32_t bit;
        if (!LookupSamplerState(name, bit)) {
            FailAt(at, "unknown sampler state '" + name + "'");
            return false;
        }
        // These two are not single state numbers: a border colour has four components and a bias
        // is a fraction, so both travel through the float pointer. A border colour written as one
        // token is first tried as a packed or named value, and after that as an expression with
        // four components.
        if (bit == SS_BORDERCOLOR || bit == SS_MIPLODBIAS) {
            std::vector<float> v;
            std::string why;
            uint32_t number;
            if (bit == SS_BORDERCOLOR && end - begin == 1 &&
                SamplerStateValue(bit, Text(begin), number)) {
                ApplySamplerState(state, bit, number, nullptr);
                return true;
            }
            if (!Evaluate(begin, end, v, why) || v.size() != (bit == SS_BORDERCOLOR ? 4u : 1u)) {
                FailAt(at, "bad value for sampler state '" + name + "'");
                return false;
            }
            ApplySamplerState(state, bit, 0, v.data());
            return true;
        }
        uint32_t value;
        std::string text = Joined(begin, end);
        if (!SamplerStateValue(bit, text, value)) {
            FailAt(at, "bad value '" + text + "' for sampler state '" + name + "'");
            return false;
        }
        ApplySamplerState(state, bit, value, nullptr);
        return true;
    }

    // ---- shaders ----
    FxShaderRef ShaderValue(bool pixel) {
        FxShaderRef r;
        r.line = LineHere();
        // NULL gives a reference with an empty profile, just as for a shader that is not set at
        // all. PassRefusal reads an empty profile as "no shader".
        if (IsKeyword("NULL")) {
            Next();
            return r;
        }
        if (IsKeyword("asm")) {
            // Refused with the technique that uses it, not with the file.
            Next();
            if (Is("{")) SkipGroup("{", "}");
            r.profile = kAssemblyProfile;
            return r;
        }
        if (!IsKeyword("compile")) {
            Fail("expected 'compile profile function(...)'");
            return r;
        }
        Next();
        // Stored in lower case, so "VS_2_0" passes the prefix test and the table below, and code
        // reading r.profile sees one spelling.
        r.profile = Lower(ExpectIdent("a shader profile"));
        if (failed_) return r;
        bool vs = r.profile.rfind("vs_", 0) == 0;
        bool ps = r.profile.rfind("ps_", 0) == 0;
        // One comparison covers both mismatches: a vs_ profile where a pixel shader is wanted has
        // both sides true, and a ps_ profile where a vertex shader is wanted has both sides false.
        if ((!vs && !ps) || vs == pixel) {
            Fail("profile '" + r.profile + "' does not fit a " +
                 std::string(pixel ? "pixel" : "vertex") + " shader");
            return r;
        }
        static const char* const kProfiles[] = {"vs_1_1", "vs_2_0", "vs_2_a",  "vs_2_sw", "vs_3_0",
                                                "ps_1_1", "ps_1_2", "ps_1_3",  "ps_1_4",  "ps_2_0",
                                                "ps_2_a", "ps_2_b", "ps_2_sw", "ps_3_0"};
        bool known = false;
        for (const char* p : kProfiles) known = known || r.profile == p;
        if (!known) {
            Fail("unsupported shader profile '" + r.profile + "'");
            return r;
        }
        r.entry = ExpectIdent("an entry point");
        if (!Expect("(")) return r;
        int level = 0;
        std::string arg;
        bool any = false;
        while (!AtEnd()) {
            std::string_view t = Peek();
            // Only commas outside nested brackets separate arguments, so "f(float2(1, 2), x)"
            // yields two: "float2 ( 1 , 2 )" and "x". They are kept as text, with one space
            // between tokens, and are not evaluated here.
            if (level == 0 && (t == "," || t == ")")) {
                // The flag tells an empty list from a list with an argument: "main()" adds
                // nothing, because no token came before the ')'.
                if (any || t == ",") r.args.push_back(arg);
                arg.clear();
                any = false;
                Next();
                if (t == ")") return r;
                continue;
            }
            if (t == "(" || t == "{" || t == "[") ++level;
            if (t == ")" || t == "}" || t == "]") --level;
            if (!arg.empty()) arg += ' ';
            arg += t;
            any = true;
            Next();
        }
        Fail("shader arguments without ')'");
        return r;
    }

    // ---- techniques ----
    void Technique() {
        // The technique and its passes are built in locals and stored at the very end, so a failed
        // or refused technique leaves no half-filled entry in the effect.
        size_t start = Offset();
        Next();
        FxTechnique t;
        if (IsIdent()) t.name = std::string(Next());
        if (Is("<")) Annotations(t.annotations);
        if (failed_ || !Expect("{")) return;
        std::vector<FxParsedPass> passes;
        std::string refusal;
        while (!failed_ && !Is("}")) {
            if (AtEnd()) {
                FailAt(start, "technique without '}'");
                return;
            }
            if (!IsKeyword("pass")) {
                Fail("expected 'pass' but found '" + std::string(Peek()) + "'");
                return;
            }
            FxParsedPass pp;
            pp.line = LineHere();
            Next();
            FxPass p;
            if (IsIdent()) p.name = std::string(Next());
            if (Is("<")) Annotations(p.annotations);
            if (failed_ || !Expect("{")) return;
            while (!failed_ && !Is("}")) {
                if (AtEnd()) {
                    Fail("pass without '}'");
                    return;
                }
                PassState(p, pp);
            }
            Expect("}");
            // Only the first pass that cannot run supplies the reason. Parsing goes on regardless,
            // because the rest of the technique must still be read past, and a syntax error in it
            // fails the file.
            if (refusal.empty()) refusal = PassRefusal(p, pp);
            t.passes.push_back(std::move(p));
            passes.push_back(std::move(pp));
        }
        Expect("}");
        // Done before the refusal is looked at: refused or not, the technique's text must not
        // reach the HLSL compiler.
        Blank(start, PrevEnd());
        if (!refusal.empty()) {
            // D3DX loads a file some of whose techniques cannot run; so do we, without them.
            out_.refusedTechniques.push_back(
                out_.pre.At(start, "technique '" + t.name + "' is refused: " + refusal));
            return;
        }
        // Both lists grow together here, so passes[i] belongs to techniques[i]. A refused
        // technique has returned before this and appears in neither.
        out_.effect.techniques.push_back(std::move(t));
        out_.passes.push_back(std::move(passes));
    }

    // Why a pass cannot run here (empty when it can): it needs the fixed-function pipeline,
    // or a shader in assembly.
    static std::string PassRefusal(const FxPass& p, const FxParsedPass& pp) {
        std::string pass = "pass '" + p.name + "'";
        // Tested first because an assembly shader has a profile too, "asm", and would pass for a
        // real shader in the tests below.
        if (pp.assembly) return pass + " has a shader in assembly (asm), which is not supported";
        std::string state;
        // A fixed-function state counts only when its half of the pipeline has no shader.
        // "ColorOp[0]" with a pixel shader set is ignored; with PixelShader = NULL it refuses the
        // technique. PassRefusal runs after the whole pass is read, so the order of states and
        // shaders does not matter.
        if (p.pixelShader.profile.empty()) state = pp.pixelFixedFunction;
        if (state.empty() && p.vertexShader.profile.empty()) state = pp.vertexFixedFunction;
        if (!state.empty())
            return pass + " sets the fixed-function state '" + state +
                   "' without a shader that replaces it (the fixed-function pipeline is not "
                   "supported)";
        if (p.vertexShader.profile.empty() && p.pixelShader.profile.empty())
            return pass + " has no shaders (the fixed-function pipeline is not supported)";
        return {};
    }

    // ---- passes ----
    // One "State = value;" or "State[n] = value;" of a pass.
    void PassState(FxPass& p, FxParsedPass& pp) {
        size_t at = Offset();
        std::string name = ExpectIdent("a state name");
        if (failed_) return;
        int index = -1;
        if (Is("[") && !StateIndex(at, index)) return;
        if (!Expect("=")) return;
        // Shaders are handled before the generic scan below, because PassShader has to read the
        // value from its first token and consumes the ';' itself.
        if (EqualsNoCase(name, "VertexShader") || EqualsNoCase(name, "PixelShader")) {
            PassShader(p, pp, name, at);
            return;
        }
        // The scan also stops at '}', so a missing ';' is reported inside this pass and does not
        // swallow the next one.
        size_t begin = pos_;
        while (!AtEnd() && !Is(";") && !Is("}")) Next();
        size_t end = pos_;
        if (!Expect(";")) return;
        // The tests run from the special names to the general ones. True means the name was
        // recognised, even if its value then failed, so no second handler may look at it.
        if (ShaderConstantState(p, name, index, begin, end, at)) return;
        if (FixedFunctionState(name, index, pp)) return;
        FxStageState st;
        if (IsStageState(name, st)) {
            PassStageState(pp, st, name, index, begin, end, at);
            return;
        }
        // Every state that takes an index has been dealt with above, so an index left over at this
        // point belongs to no known state.
        if (index >= 0) {
            FailAt(at, "unknown state '" + name + "[" + std::to_string(index) + "]'");
            return;
        }
        // Fixed-function lighting has no effect while a vertex shader runs.
        if (EqualsNoCase(name, "Lighting")) return;
        PassRenderState(p, name, begin, end, at);
    }

    // A state of the fixed-function pipeline: noted for PassRefusal, and without effect when
    // the pass's shaders replace that part of the pipeline (as in Direct3D 9).
    static bool FixedFunctionState(const std::string& name, int index, FxParsedPass& pp) {
        static const char* const kPixel[] = {
            "ColorOp",        "ColorArg0",     "ColorArg1",     "ColorArg2",    "AlphaOp",
            "AlphaArg0",      "AlphaArg1",     "AlphaArg2",     "ResultArg",    "TexCoordIndex",
            "BumpEnvMat00",   "BumpEnvMat01",  "BumpEnvMat10",  "BumpEnvMat11", "BumpEnvLScale",
            "BumpEnvLOffset", "TextureFactor", "SpecularEnable"};
        static const char* const kVertex[] = {"FVF",
                                              "LightEnable",
                                              "LightType",
                                              "LightDiffuse",
                                              "LightSpecular",
                                              "LightAmbient",
                                              "LightPosition",
                                              "LightDirection",
                                              "LightRange",
                                              "LightFalloff",
                                              "LightAttenuation0",
                                              "LightAttenuation1",
                                              "LightAttenuation2",
                                              "LightTheta",
                                              "LightPhi",
                                              "MaterialAmbient",
                                              "MaterialDiffuse",
                                              "MaterialSpecular",
                                              "MaterialEmissive",
                                              "MaterialPower",
                                              "Ambient",
                                              "AmbientMaterialSource",
                                              "DiffuseMaterialSource",
                                              "SpecularMaterialSource",
                                              "EmissiveMaterialSource",
                                              "ColorVertex",
                                              "LocalViewer",
                                              "NormalizeNormals",
                                              "VertexBlend",
                                              "WorldTransform",
                                              "ViewTransform",
                                              "ProjectionTransform",
                                              "TextureTransform",
                                              "TextureTransformFlags"};
        // A generic lambda, because the two arrays have different lengths and so different types.
        auto named = [&](const auto& list) {
            return std::any_of(std::begin(list), std::end(list),
                               [&](const char* n) { return EqualsNoCase(n, name); });
        };
        std::string* first = named(kPixel)    ? &pp.pixelFixedFunction
                             : named(kVertex) ? &pp.vertexFixedFunction
                                              : nullptr;
        if (!first) return false;
        // Only the first name of each half is kept, since it is needed just for the message. The
        // index is put back as written, giving "ColorOp[0]".
        if (first->empty())
            first->assign(index >= 0 ? name + "[" + std::to_string(index) + "]" : name);
        return true;
    }

    // "[n]" after a state name.
    bool StateIndex(size_t at, int& index) {
        Next();
        uint32_t v = 0;
        // The index must be a single token of plain digits. A macro has been replaced by the
        // preprocessor before this, but an expression such as "[1+1]" is refused.
        std::string_view n = Next();
        if (!SamplerStateValueIndex(n, v)) {
            FailAt(at, "state index must be a number");
            return false;
        }
        index = int(v);
        return Expect("]");
    }

    // "VertexShader = ..." or "PixelShader = ...".
    void PassShader(FxPass& p, FxParsedPass& pp, const std::string& name, size_t at) {
        bool pixel = EqualsNoCase(name, "PixelShader");
        FxShaderRef& ref = pixel ? p.pixelShader : p.vertexShader;
        if (IsKeyword("compile") || IsKeyword("NULL") || IsKeyword("asm"))
            ref = ShaderValue(pixel);
        else
            ShaderVariable(pp, ref, name, pixel, at);
        // Noted on the pass and not reported as an error, so that Technique can leave out this
        // technique and keep the others.
        if (ref.profile == kAssemblyProfile) pp.assembly = true;
        if (!failed_) Expect(";");
    }

    // "(array[Param])", "array[Param]", "(array[table[Param]])", "(shader)" or "shader": a
    // shader variable, or a shader array whose element an int parameter selects, directly or
    // through a table of indices.
    void ShaderVariable(FxParsedPass& pp, FxShaderRef& ref, const std::string& name, bool pixel,
                        size_t at) {
        size_t begin = pos_;
        while (!AtEnd() && !Is(";")) Next();
        size_t end = pos_;
        // One outer pair of brackets is dropped first, so "(array[Param])" and "array[Param]" are
        // matched by the same token counts below.
        if (end > begin && Text(begin) == "(" && Text(end - 1) == ")") {
            ++begin;
            --end;
        }
        std::string arrayName, table, selector;
        // The forms are told apart by length: "array[Param]" is 4 tokens, "array[table[Param]]" is
        // 7 and a plain name is 1. For any other shape arrayName stays empty, finds no array and
        // leads to the error below.
        if (end - begin == 4 && Text(begin + 1) == "[" && Text(end - 1) == "]") {
            arrayName = std::string(Text(begin));
            selector = std::string(Text(begin + 2));
        } else if (end - begin == 7 && Text(begin + 1) == "[" && Text(begin + 3) == "[" &&
                   Text(end - 2) == "]" && Text(end - 1) == "]") {
            arrayName = std::string(Text(begin));
            table = std::string(Text(begin + 2));
            selector = std::string(Text(begin + 4));
        } else if (end - begin == 1) {
            arrayName = std::string(Text(begin));
        }
        const FxShaderArray* a = FindShaderArray(arrayName);
        if (!a || a->pixel != pixel || a->elements.empty()) {
            FailAt(at, "'" + name + "' must be 'compile ...', NULL or a " +
                           (pixel ? "PixelShader" : "VertexShader") + " variable");
            return;
        }
        if (!table.empty()) {
            // The returned array replaces a. The old pointer may no longer be valid, because
            // adding the new array can move the list's storage.
            a = ShaderArrayThroughTable(*a, table, at);
            if (!a) return;
        }
        if (!selector.empty() && !SelectShaderArray(pp, a->name, selector, pixel, at)) return;
        // The selector can pick any element when the pass is applied, so one assembly shader
        // anywhere in the array is enough to mark the pass.
        for (const FxShaderRef& e : a->elements)
            if (e.profile == kAssemblyProfile) pp.assembly = true;
        // The first element stands for the array in the pass. The array's name and selector, set
        // in SelectShaderArray, tell that there is more to choose from.
        ref = a->elements[0];
    }

    // The pointer is good only until shaderArrays grows, so it should not be held across a call
    // that may add an array.
    const FxShaderArray* FindShaderArray(const std::string& name) const {
        for (auto& s : out_.shaderArrays)
            if (s.name == name) return &s;
        return nullptr;
    }

    // "array[table[Param]]": an array of the elements the table names, in the table's order,
    // so that Param selects from it as from a plain array. The table's initial values count;
    // Direct3D would read the table at draw time, but files keep it constant.
    const FxShaderArray* ShaderArrayThroughTable(const FxShaderArray& a, const std::string& table,
                                                 size_t at) {
        // The brackets cannot occur in a declared name, so the made-up name cannot clash with one.
        // It also lets a second pass with the same array and table find the array built for the
        // first.
        std::string name = a.name + "[" + table + "[]]";
        if (const FxShaderArray* known = FindShaderArray(name)) return known;
        int t = FindParam(table);
        const FxParameter* par = t >= 0 ? &out_.effect.parameters[size_t(t)] : nullptr;
        if (!par || par->type != FxBaseType::Int || par->rows * par->columns != 1 ||
            par->initial.empty()) {
            FailAt(at, "shader index table '" + table +
                           "' must be an int array parameter with an initial value");
            return nullptr;
        }
        FxShaderArray through;
        through.name = name;
        through.pixel = a.pixel;
        // With a table of 2, 0, 2 over the shaders A, B, C, the new array is C, A, C, and a Param
        // of 1 selects A. An entry that is negative, fractional or past the last shader is refused
        // here, before it is used as an index.
        for (float v : par->initial) {
            if (v < 0 || v >= float(a.elements.size()) || v != std::floor(v)) {
                FailAt(at, "shader index table '" + table + "' holds " +
                               std::to_string(int64_t(v)) + ", outside shader array '" + a.name +
                               "' of " + std::to_string(a.elements.size()) + " elements");
                return nullptr;
            }
            through.elements.push_back(a.elements[size_t(v)]);
        }
        // This can move the storage that the reference a points into, so a must not be read after
        // this line.
        out_.shaderArrays.push_back(std::move(through));
        return &out_.shaderArrays.back();
    }

    // The pass draws with the element of a shader array that an int parameter selects.
    bool SelectShaderArray(FxParsedPass& pp, const std::string& arrayName,
                           const std::string& selector, bool pixel, size_t at) {
        int sel = FindParam(selector);
        const FxParameter* param = sel >= 0 ? &out_.effect.parameters[size_t(sel)] : nullptr;
        // The selector must be one plain int: vectors and arrays are refused, because the pass
        // needs a single number to choose with. Its index goes into the pass next to the array's
        // name.
        if (!param || param->type != FxBaseType::Int || param->rows * param->columns != 1 ||
            param->arrayCount) {
            FailAt(at, "shader array index '" + selector + "' must be an int parameter");
            return false;
        }
        (pixel ? pp.pixelArray : pp.vertexArray) = arrayName;
        (pixel ? pp.pixelSelector : pp.vertexSelector) = sel;
        return true;
    }

    // "Texture", "Sampler" and the sampler states set a sampler stage; st says which.
    static bool IsStageState(std::string_view name, FxStageState& st) {
        // The kind starts as SamplerValue, so a name found by LookupSamplerState needs only its
        // bit filled in. Texture and Sampler change the kind instead and leave the bit at 0.
        if (EqualsNoCase(name, "Texture"))
            st.kind = FxStageStateKind::Texture;
        else if (EqualsNoCase(name, "Sampler"))
            st.kind = FxStageStateKind::Sampler;
        else if (!LookupSamplerState(name, st.bit))
            return false;
        return true;
    }

    // A sampler-stage state, kept for the compiler to resolve against the pass's samplers.
    void PassStageState(FxParsedPass& pp, FxStageState& st, const std::string& name, int index,
                        size_t begin, size_t end, size_t at) {
        if (index < 0) {
            FailAt(at, "sampler state '" + name + "' in a pass needs a sampler index ([n])");
            return;
        }
        if (index >= int(kMaxSamplers)) {
            FailAt(at, "sampler index " + std::to_string(index) + " is out of range");
            return;
        }
        st.stage = uint32_t(index);
        // Kept because the state is resolved only later, against the pass's shaders, and an error
        // at that time should still point at this place.
        st.offset = uint32_t(at);
        bool ok = false;
        switch (st.kind) {
            case FxStageStateKind::Texture:
                ok = StageTexture(st, Reference(begin, end), at);
                break;
            case FxStageStateKind::Sampler:
                ok = StageSampler(st, Reference(begin, end), at);
                break;
            case FxStageStateKind::SamplerValue:
                ok = StageSamplerValue(st, name, begin, end, at);
                break;
        }
        // Only states that resolved are kept; the others have set the error already.
        if (ok) pp.stageStates.push_back(st);
    }

    bool StageTexture(FxStageState& st, const std::string& ref, size_t at) {
        if (EqualsNoCase(ref, "NULL")) {
            st.index = -1;  // the stage samples no texture
            return true;
        }
        // An empty reference, from a value of another shape, finds no parameter and ends in the
        // same error as an unknown name. The texture must be declared before the technique.
        st.index = FindParam(ref);
        if (st.index < 0 || !IsTexture(out_.effect.parameters[size_t(st.index)].type)) {
            FailAt(at, "'" + ref + "' is not a texture");
            return false;
        }
        return true;
    }

    bool StageSampler(FxStageState& st, const std::string& ref, size_t at) {
        // The sampler must come before the technique in the file. The index starts at -1, so it
        // stays negative when no name matches.
        for (size_t i = 0; i < out_.effect.samplers.size(); ++i)
            if (out_.effect.samplers[i].name == ref) st.index = int32_t(i);
        if (st.index < 0) {
            FailAt(at, "'" + ref + "' is not a sampler");
            return false;
        }
        return true;
    }

    // The value is resolved here and replayed onto the pass's sampler later.
    bool StageSamplerValue(FxStageState& st, const std::string& name, size_t begin, size_t end,
                           size_t at) {
        // A value taken from a parameter is not known until the pass is applied, so just the
        // parameter's index is stored and value stays 0.
        st.parameter = StateParameter(begin, end);
        if (st.parameter >= 0) return true;
        // The value is applied to a throwaway state and read back, so a state in a pass goes
        // through the same checks and conversions as one in a sampler_state block.
        FxSamplerState scratch;
        if (!ApplySamplerValue(scratch, name, begin, end, at)) return false;
        st.value = SamplerStateNumber(scratch, st.bit);
        // The first colour component also carries the LOD bias, since neither a bias nor a colour
        // fits in value. For a border colour the loop below overwrites it with the real component.
        st.color[0] = scratch.mipLodBias;
        for (int i = 0; i < 4 && st.bit == SS_BORDERCOLOR; ++i)
            st.color[i] = scratch.borderColor[i];
        return true;
    }

    // A render state, by its names of values or a number.
    void PassRenderState(FxPass& p, const std::string& name, size_t begin, size_t end, size_t at) {
        FxRenderStateId id;
        if (!LookupRenderState(name, id)) {
            FailAt(at, "unknown state '" + name + "'");
            return;
        }
        int param = StateParameter(begin, end);
        if (param >= 0) {
            // The trailing -1 is the target parameter, which only shader constant bindings have.
            p.stateBindings.push_back({FxStateBinding::Render, uint32_t(id), param, -1});
            return;
        }
        std::string text = Joined(begin, end);
        uint32_t value;
        if (!RenderStateValue(id, text, value)) {
            // Three tokens starting with a bracket were meant as a reference that StateParameter
            // turned down, so the message names the parameter and not the value.
            if (end - begin == 3 && (Text(begin) == "<" || Text(begin) == "("))
                FailAt(at, "state '" + name + "' names '" + std::string(Text(begin + 1)) +
                               "', which is not a bool, int or float parameter");
            else
                FailAt(at, "bad value '" + text + "' for state '" + name + "'");
            return;
        }
        ApplyRenderState(p.states, id, value);
    }

    // "VertexShaderConstant4[0] = <m>;", "PixelShaderConstantF[2] = <v>;"...: the parameter's
    // value goes, when the pass is applied, to the parameter placed at that register
    // (register(cN), bN for the B forms, iN for the I forms). Without one there, no constant
    // of the effect reads the register and the state changes nothing. False: not such a state.
    bool ShaderConstantState(FxPass& p, const std::string& name, int index, size_t begin,
                             size_t end, size_t at) {
        std::string_view n = name;
        FxStateBinding::Kind kind;
        constexpr std::string_view kVertex = "VertexShaderConstant", kPixel = "PixelShaderConstant";
        if (n.size() >= kVertex.size() && EqualsNoCase(n.substr(0, kVertex.size()), kVertex)) {
            kind = FxStateBinding::VertexConstant;
            // What remains after the prefix is the suffix that picks the form, at most one
            // character: "VertexShaderConstant4" leaves "4", "PixelShaderConstantB" leaves "B".
            n.remove_prefix(kVertex.size());
        } else if (n.size() >= kPixel.size() && EqualsNoCase(n.substr(0, kPixel.size()), kPixel)) {
            kind = FxStateBinding::PixelConstant;
            n.remove_prefix(kPixel.size());
        } else {
            return false;
        }
        constexpr std::string_view kSuffixes = "1234FfBbIi";
        if (n.size() > 1 || (n.size() == 1 && kSuffixes.find(n[0]) == std::string_view::npos))
            return false;
        char cls = n.empty() ? 'c' : (n[0] | 0x20) == 'b' ? 'b' : (n[0] | 0x20) == 'i' ? 'i' : 'c';
        if (index < 0) {
            FailAt(at, "state '" + name + "' needs a register index ([n])");
            return true;
        }
        int param = StateParameter(begin, end);
        if (param < 0) {
            FailAt(at, "state '" + name + "' must name a bool, int or float parameter as <name>");
            return true;
        }
        // With "float4 k : register(c2);" declared, "PixelShaderConstantF[2] = <v>;" makes a
        // binding from v to k. The register's class and number must both match, and the parameter
        // must have been declared before this technique.
        for (const ConstantRegister& r : constantRegisters_)
            if (r.cls == cls && r.number == index)
                p.stateBindings.push_back({kind, uint32_t(index), param, r.parameter});
        return true;
    }

    static bool SamplerStateValueIndex(std::string_view n, uint32_t& v) {
        // At most three digits are read, so the result is 999 at the most and the sum cannot
        // overflow. Signs, hexadecimal numbers and suffixes fail the digit test.
        if (n.empty() || n.size() > 3) return false;
        v = 0;
        for (char c : n) {
            if (c < '0' || c > '9') return false;
            v = v * 10 + uint32_t(c - '0');
        }
        return true;
    }

    // ---- references ----
    void ResolveReferences() {
        // Runs once the whole file is parsed, when both the samplers and the textures are
        // complete.
        for (auto& ref : samplerTextures_) {
            int index = FindParam(ref.texture);
            if (index < 0 || !IsTexture(out_.effect.parameters[size_t(index)].type)) {
                FailAt(ref.offset, "sampler '" + out_.effect.samplers[ref.sampler].name +
                                       "' names '" + ref.texture + "', which is not a texture");
                return;
            }
            out_.effect.samplers[ref.sampler].textureParam = index;
        }
        // A sampler's binding is its place in the list, which makes the numbers unique and free of
        // gaps. The register written in the source stays separate, in registerIndex.
        for (size_t i = 0; i < out_.effect.samplers.size(); ++i)
            out_.effect.samplers[i].binding = uint32_t(i);
        if (out_.effect.samplers.size() > kMaxSamplers) {
            // The limit concerns the file as a whole and no single declaration, so the error is
            // placed at the first line.
            FxDiagnostic d = out_.pre.AtLine(
                0, "more than " + std::to_string(kMaxSamplers) + " samplers are not supported");
            errors_.push_back(d);
            failed_ = true;
        }
    }

    struct SamplerTexture {
        // An index and not a pointer, because the entry is noted before its sampler has been added
        // to the list.
        size_t sampler;
        std::string texture;
        size_t offset;
    };

    FxParsedEffect& out_;
    std::vector<FxDiagnostic>& errors_;
    std::string_view src_;
    // Filled in Run before parsing and not changed afterwards, so token indices, and references to
    // tokens, hold for the whole parse.
    std::vector<FxToken> tokens_;
    size_t pos_ = 0;
    bool failed_ = false;
    // Names only. Declaration checks them to tell a type declared in the file from an unknown
    // word.
    std::set<std::string> structs_, typedefs_;
    // The flat component values by name, in the order they were written, with scalars as a single
    // element.
    std::map<std::string, std::vector<float>> constants_;
    std::vector<SamplerTexture> samplerTextures_;
    struct ConstantRegister {
        // The register class as a lower-case letter, c, b or i, as Semantics and
        // ShaderConstantState both produce it, so a plain comparison is enough.
        char cls;
        int number;
        int32_t parameter;
    };
    std::vector<ConstantRegister> constantRegisters_;
    size_t evalPos_ = 0, evalEnd_ = 0;
};

}  // namespace

// ---- entry points ----
bool ParseEffectText(std::string_view source, const FxCompileOptions& options, FxParsedEffect& out,
                     std::vector<FxDiagnostic>& errors) {
    // Clears whatever an earlier parse left, so that a reused object does not mix two files.
    out = FxParsedEffect();
    // Has to finish before the Parser is built, because the parser takes its view of the text from
    // out.pre in its constructor.
    if (!Preprocess(source, options, out.pre, errors)) return false;
    Parser p(out, errors);
    if (!p.Run()) return false;
    // When at least one technique is left, the parse succeeds and the refusals stay in out for the
    // caller to report. A file that declares no techniques at all succeeds too.
    if (out.effect.techniques.empty() && !out.refusedTechniques.empty()) {
        // Nothing left to draw with: the reasons are the file's errors.
        errors.insert(errors.end(), out.refusedTechniques.begin(), out.refusedTechniques.end());
        return false;
    }
    return true;
}

bool ParseEffect(std::string_view source, const FxCompileOptions& options, FxEffect& effect,
                 std::vector<FxDiagnostic>& errors) {
    // Runs the parse without compiling any shader. The effect is assigned only on success, so the
    // caller's object keeps its old contents after an error. The refusals of a file that still has
    // a usable technique end with the local object.
    FxParsedEffect parsed;
    if (!ParseEffectText(source, options, parsed, errors)) return false;
    effect = std::move(parsed.effect);
    return true;
}

std::string FxDiagnostic::Format() const {
    return file + "(" + std::to_string(line) + "): " + text;
}
