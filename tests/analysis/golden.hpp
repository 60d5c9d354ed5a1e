// What the analyser prints for the hand-built illustration image.
#pragma once

namespace kivo::test {

// The analyser's expected stdout for illustration_image, compared byte for byte. d_off 25, c_off
// 31, n_off 39 and g_off 46 are the offsets that image writes into its header. Length 980 is its
// inserted length field, and padding 924 is the zero run it appends. The text ends with one
// newline after the closing brace.
inline constexpr const char* ILLUSTRATION_ANALYSIS = R"golden({'c_off': 31,
 'constants': {0: 'script-func @ 0 (foo)', 1: "blob-str @ 0 ('hello')"},
 'crc': '0xc17b',
 'd_off': 25,
 'data_blob': {0: 'hello'},
 'functions': [['foo():',
                'fast_space=0',
                "0: (0x7C) LOAD_CONST 1 (blob-str @ 0 ('hello'))",
                '3: (0x53) RETURN_VALUE']],
 'g_off': 46,
 'globals': {},
 'hooks': {'HOOK_100MS': None,
           'HOOK_10MS': None,
           'HOOK_1MS': None,
           'HOOK_1S': None,
           'HOOK_DALI': None,
           'HOOK_GPIN': None,
           'HOOK_RPC_SENT': None,
           'HOOK_SERIAL_CLOSE': None,
           'HOOK_SERIAL_OPEN': None,
           'HOOK_STARTUP': None,
           'HOOK_STDIN': None,
           'HOOK_STDOUT': None,
           'HOOK_TRACEROUTE': None,
           'HOOK_UNUSED': None},
 'length': 980,
 'n_off': 39,
 'name': 't',
 'names': ['foo'],
 'padding': 924}
)golden";

}  // namespace kivo::test
