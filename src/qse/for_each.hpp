#pragma once
// QSE_FOR_EACH(m, ctx, a, b, c) expands to m(ctx, a) m(ctx, b) m(ctx, c).
// Used by the enum-name and struct-description macros; handles up to 256
// items (each rescan level multiplies the depth by four).

#define QSE_PARENS_ ()
#define QSE_EXPAND_(...) QSE_EXPAND4_(QSE_EXPAND4_(QSE_EXPAND4_(QSE_EXPAND4_(__VA_ARGS__))))
#define QSE_EXPAND4_(...) QSE_EXPAND3_(QSE_EXPAND3_(QSE_EXPAND3_(QSE_EXPAND3_(__VA_ARGS__))))
#define QSE_EXPAND3_(...) QSE_EXPAND2_(QSE_EXPAND2_(QSE_EXPAND2_(QSE_EXPAND2_(__VA_ARGS__))))
#define QSE_EXPAND2_(...) QSE_EXPAND1_(QSE_EXPAND1_(QSE_EXPAND1_(QSE_EXPAND1_(__VA_ARGS__))))
#define QSE_EXPAND1_(...) __VA_ARGS__

#define QSE_FOR_EACH(m, ctx, ...) __VA_OPT__(QSE_EXPAND_(QSE_FOR_EACH_HELPER_(m, ctx, __VA_ARGS__)))
#define QSE_FOR_EACH_HELPER_(m, ctx, a1, ...) m(ctx, a1) __VA_OPT__(QSE_FOR_EACH_AGAIN_ QSE_PARENS_(m, ctx, __VA_ARGS__))
#define QSE_FOR_EACH_AGAIN_() QSE_FOR_EACH_HELPER_
