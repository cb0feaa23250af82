#include "foundation/strings/color_names.h"

#include "platform/base/codepage.h"
#include "platform/base/system_colors.h"
#include "platform/base/utf8.h"

#include <array>
#include <mutex>
#include <string>
#include <vector>

namespace {

constexpr std::int32_t kSystemColor = kSystemColorFlag;

// The names are UTF-8 (this file is UTF-8); English rows give #RRGGBB as COLORREF 0x00BBGGRR.
constexpr ColorNameEntry kTable[] = {
    // English names.
    { "ALICEBLUE", 0xFFF8F0 }, // #F0F8FF
    { "ANTIQUEWHITE", 0xD7EBFA }, // #FAEBD7
    { "AQUA", 0xFFFF00 }, // #00FFFF
    { "AQUAMARINE", 0xD4FF7F }, // #7FFFD4
    { "AZURE", 0xFFFFF0 }, // #F0FFFF
    { "BEIGE", 0xDCF5F5 }, // #F5F5DC
    { "BISQUE", 0xC4E4FF }, // #FFE4C4
    { "BLACK", 0x000000 }, // #000000
    { "BLANCHEDALMOND", 0xCDEBFF }, // #FFEBCD
    { "BLUE", 0xFF0000 }, // #0000FF
    { "BLUEVIOLET", 0xE22B8A }, // #8A2BE2
    { "BROWN", 0x2A2AA5 }, // #A52A2A
    { "BURLYWOOD", 0x87B8DE }, // #DEB887
    { "CADETBLUE", 0xA09E5F }, // #5F9EA0
    { "CHARTREUSE", 0x00FF7F }, // #7FFF00
    { "CHOCOLATE", 0x1E69D2 }, // #D2691E
    { "CORAL", 0x507FFF }, // #FF7F50
    { "CORNFLOWER", 0xED9564 }, // #6495ED
    { "CORNFLOWERBLUE", 0xED9564 }, // #6495ED
    { "CORNSILK", 0xDCF8FF }, // #FFF8DC
    { "CRIMSON", 0x3C14DC }, // #DC143C
    { "CYAN", 0xFFFF00 }, // #00FFFF
    { "DARKBLUE", 0x8B0000 }, // #00008B
    { "DARKCYAN", 0x8B8B00 }, // #008B8B
    { "DARKGOLDENROD", 0x0B86B8 }, // #B8860B
    { "DARKGRAY", 0xA9A9A9 }, // #A9A9A9
    { "DARKGREEN", 0x006400 }, // #006400
    { "DARKKHAKI", 0x6BB7BD }, // #BDB76B
    { "DARKMAGENTA", 0x8B008B }, // #8B008B
    { "DARKOLIVEGREEN", 0x2F6B55 }, // #556B2F
    { "DARKORANGE", 0x008CFF }, // #FF8C00
    { "DARKORCHID", 0xCC3299 }, // #9932CC
    { "DARKRED", 0x00008B }, // #8B0000
    { "DARKSALMON", 0x7A96E9 }, // #E9967A
    { "DARKSEAGREEN", 0x8BBC8F }, // #8FBC8B
    { "DARKSLATEBLUE", 0x8B3D48 }, // #483D8B
    { "DARKSLATEGRAY", 0x4F4F2F }, // #2F4F4F
    { "DARKTURQUOISE", 0xD1CE00 }, // #00CED1
    { "DARKVIOLET", 0xD30094 }, // #9400D3
    { "DEEPPINK", 0x9314FF }, // #FF1493
    { "DEEPSKYBLUE", 0xFFBF00 }, // #00BFFF
    { "DIMGRAY", 0x696969 }, // #696969
    { "DODGERBLUE", 0xFF901E }, // #1E90FF
    { "KRBBLUE", 0x800040 }, // #400080
    { "KRBLIGHTBLUE", 0xCA3A66 }, // #663ACA
    { "FIREBRICK", 0x2222B2 }, // #B22222
    { "FLORALWHITE", 0xF0FAFF }, // #FFFAF0
    { "FORESTGREEN", 0x228B22 }, // #228B22
    { "FUCHIA", 0xFF00FF }, // #FF00FF
    { "GAINSBORO", 0xDCDCDC }, // #DCDCDC
    { "GHOSTWHITE", 0xFFF8F8 }, // #F8F8FF
    { "GOLD", 0x00D7FF }, // #FFD700
    { "GOLDENROD", 0x20A5DA }, // #DAA520
    { "GRAY", 0x808080 }, // #808080
    { "GREEN", 0x008000 }, // #008000
    { "GREENYELLOW", 0x2FFFAD }, // #ADFF2F
    { "HONEYDEW", 0xF0FFF0 }, // #F0FFF0
    { "HOTPINK", 0xB469FF }, // #FF69B4
    { "INDIANRED", 0x5C5CCD }, // #CD5C5C
    { "INDIGO", 0x82004B }, // #4B0082
    { "IVORY", 0xF0FFFF }, // #FFFFF0
    { "KHAKI", 0x8CE6F0 }, // #F0E68C
    { "LAVENDER", 0xFAE6E6 }, // #E6E6FA
    { "LAVENDERBLUSH", 0xF5F0FF }, // #FFF0F5
    { "LAWNGREEN", 0x00FC7C }, // #7CFC00
    { "LEMONCHIFFON", 0xCDFAFF }, // #FFFACD
    { "LIGHTBLUE", 0xE6D8AD }, // #ADD8E6
    { "LIGHTCORAL", 0x8080F0 }, // #F08080
    { "LIGHTCYAN", 0xFFFFE0 }, // #E0FFFF
    { "LIGHTGOLDENRODYELLOW", 0xD2FAFA }, // #FAFAD2
    { "LIGHTGREEN", 0x90EE90 }, // #90EE90
    { "LIGHTGREY", 0xD3D3D3 }, // #D3D3D3
    { "LIGHTPINK", 0xC1B6FF }, // #FFB6C1
    { "LIGHTSALMON", 0x7AA0FF }, // #FFA07A
    { "LIGHTSEAGREEN", 0xAAB220 }, // #20B2AA
    { "LIGHTSKYBLUE", 0xFACE87 }, // #87CEFA
    { "LIGHTSLATEGRAY", 0x998877 }, // #778899
    { "LIGHTSTEELBLUE", 0xDEC4B0 }, // #B0C4DE
    { "LIGHTYELLOW", 0xE0FFFF }, // #FFFFE0
    { "LIME", 0x00FF00 }, // #00FF00
    { "LIMEGREEN", 0x32CD32 }, // #32CD32
    { "LINEN", 0xE6F0FA }, // #FAF0E6
    { "MAGENTA", 0xFF00FF }, // #FF00FF
    { "MAROON", 0x000080 }, // #800000
    { "MEDIUMAQUAMARINE", 0xAACD66 }, // #66CDAA
    { "MEDIUMBLUE", 0xCD0000 }, // #0000CD
    { "MEDIUMORCHID", 0xD355BA }, // #BA55D3
    { "MEDIUMPURPLE", 0xDB7093 }, // #9370DB
    { "MEDIUMSEAGREEN", 0x71B33C }, // #3CB371
    { "MEDIUMSLATEBLUE", 0xEE687B }, // #7B68EE
    { "MEDIUMSPRINGGREEN", 0x9AFA00 }, // #00FA9A
    { "MEDIUMTURQUOISE", 0xCCD148 }, // #48D1CC
    { "MEDIUMVIOLETRED", 0x8515C7 }, // #C71585
    { "MIDNIGHTBLUE", 0x701919 }, // #191970
    { "MINTCREAM", 0xFAFFF5 }, // #F5FFFA
    { "MISTYROSE", 0xE1E4FF }, // #FFE4E1
    { "MOCCASIN", 0xB5E4FF }, // #FFE4B5
    { "NAVAJOWHITE", 0xADDEFF }, // #FFDEAD
    { "NAVY", 0x800000 }, // #000080
    { "OLDLACE", 0xE6F5FD }, // #FDF5E6
    { "OLIVE", 0x008080 }, // #808000
    { "OLIVEDRAB", 0x238E6B }, // #6B8E23
    { "ORANGE", 0x00A5FF }, // #FFA500
    { "ORANGERED", 0x0045FF }, // #FF4500
    { "ORCHID", 0xD670DA }, // #DA70D6
    { "PALEGOLDENROD", 0xAAE8EE }, // #EEE8AA
    { "PALEGREEN", 0x98FB98 }, // #98FB98
    { "PALETURQUOISE", 0xEEEEAF }, // #AFEEEE
    { "PALEVIOLETRED", 0x9370DB }, // #DB7093
    { "PAPAYAWHIP", 0xD5EFFF }, // #FFEFD5
    { "PEACHPUFF", 0xB9DAFF }, // #FFDAB9
    { "PERU", 0x3F85CD }, // #CD853F
    { "PINK", 0xCBC0FF }, // #FFC0CB
    { "PLUM", 0xDDA0DD }, // #DDA0DD
    { "POWDERBLUE", 0xE6E0B0 }, // #B0E0E6
    { "PURPLE", 0x800080 }, // #800080
    { "RED", 0x0000FF }, // #FF0000
    { "ROSYBROWN", 0x8F8FBC }, // #BC8F8F
    { "ROYALBLUE", 0xE16941 }, // #4169E1
    { "SADDLEBROWN", 0x13458B }, // #8B4513
    { "SALMON", 0x7280FA }, // #FA8072
    { "SANDYBROWN", 0x60A4F4 }, // #F4A460
    { "SEAGREEN", 0x578B2E }, // #2E8B57
    { "SEASHELL", 0xEEF5FF }, // #FFF5EE
    { "SIENNA", 0x2D52A0 }, // #A0522D
    { "SILVER", 0xC0C0C0 }, // #C0C0C0
    { "SKYBLUE", 0xEBCE87 }, // #87CEEB
    { "SLATEBLUE", 0xCD5A6A }, // #6A5ACD
    { "SLATEGRAY", 0x908070 }, // #708090
    { "SNOW", 0xFAFAFF }, // #FFFAFA
    { "SPRINGGREEN", 0x7FFF00 }, // #00FF7F
    { "STEELBLUE", 0xB48246 }, // #4682B4
    { "TAN", 0x8CB4D2 }, // #D2B48C
    { "TEAL", 0x808000 }, // #008080
    { "THISTLE", 0xD8BFD8 }, // #D8BFD8
    { "TOMATO", 0x4763FF }, // #FF6347
    { "TURQUOISE", 0xD0E040 }, // #40E0D0
    { "VIOLET", 0xEE82EE }, // #EE82EE
    { "WHEAT", 0xB3DEF5 }, // #F5DEB3
    { "WHITE", 0xFFFFFF }, // #FFFFFF
    { "WHITESMOKE", 0xF5F5F5 }, // #F5F5F5
    { "YELLOW", 0x00FFFF }, // #FFFF00
    { "YELLOWGREEN", 0x32CD9A }, // #9ACD32
    // System colours: the top bit marks a system-colour index.
    { "ACTIVEBORDER", kSystemColor | 10 }, { "ACTIVECAPTION", kSystemColor | 2 },
    { "APPWORKSPACE", kSystemColor | 12 }, { "BACKGROUND", kSystemColor | 1 },
    { "BUTTONFACE", kSystemColor | 15 }, { "BUTTONHIGHLIGHT", kSystemColor | 20 },
    { "BUTTONSHADOW", kSystemColor | 16 }, { "BUTTONTEXT", kSystemColor | 18 },
    { "CAPTIONTEXT", kSystemColor | 9 }, { "GRAYTEXT", kSystemColor | 17 },
    { "HIGHLIGHT", kSystemColor | 13 }, { "HIGHLIGHTTEXT", kSystemColor | 14 },
    { "INACTIVEBORDER", kSystemColor | 11 }, { "INACTIVECAPTION", kSystemColor | 3 },
    { "INACTIVECAPTIONTEXT", kSystemColor | 19 }, { "INFOBACKGROUND", kSystemColor | 24 },
    { "INFOTEXT", kSystemColor | 23 }, { "MENU", kSystemColor | 4 }, { "MENUTEXT", kSystemColor | 7 },
    { "SCROLLBAR", kSystemColor | 0 }, { "THREEDDARKSHADOW", kSystemColor | 21 },
    { "THREEDFACE", kSystemColor | 15 }, { "THREEDHIGHLIGHT", kSystemColor | 20 },
    { "THREEDLIGHTSHADOW", kSystemColor | 22 }, { "THREEDSHADOW", kSystemColor | 16 },
    { "WINDOW", kSystemColor | 5 }, { "WINDOWFRAME", kSystemColor | 6 }, { "WINDOWTEXT", kSystemColor | 8 },
    // Japanese names.
    { "アイボリー", 0xA4F0F0 }, // #F0F0A4
    { "明緑", 0x28EC50 }, // #50EC28
    { "ウルトラマリン", 0x683448 }, // #483468
    { "エメラルドグリーン", 0x70DC40 }, // #40DC70
    { "オーカー", 0x1C94D0 }, // #D0941C
    { "オリーブ", 0x206860 }, // #606820
    { "オレンジ", 0x1080F0 }, // #F08010
    { "カーキ", 0x205C78 }, // #785C20
    { "カナリア", 0x04ECF4 }, // #F4EC04
    { "クリーム", 0x7BE0ED }, // #EDE07B
    { "グリーン", 0x28EC50 }, // #50EC28
    { "グレー", 0x747474 }, // #747474
    { "くれない", 0x3B00BC }, // #BC003B
    { "クロムイエロー", 0x00C3F6 }, // #F6C300
    { "サーモンピンク", 0x80A8F0 }, // #F0A880
    { "スカーレット", 0x2008E8 }, // #E80820
    { "スカイブルー", 0xF0D4A4 }, // #A4D4F0
    { "だいだい", 0x1080F0 }, // #F08010
    { "チャコールグレー", 0x383B3F }, // #3F3B38
    { "バイオレット", 0x683454 }, // #543468
    { "ピンク", 0x90A0F0 }, // #F0A090
    { "ブラウン", 0x0C2C4C }, // #4C2C0C
    { "ブルー", 0xE85030 }, // #3050E8
    { "ベージ・ベージュ", 0x70A4C4 }, // #C4A470
    { "ボルドー", 0x390064 }, // #640039
    { "マゼンタ", 0x6028B4 }, // #B42860
    { "モスグリーン", 0x1C705C }, // #5C701C
    { "ライトブルー", 0xFFDCD0 }, // #D0DCFF
    { "ローズ", 0x4D00C0 }, // #C0004D
    { "亜麻", 0x90C4DC }, // #DCC490
    { "茜", 0x4A45C6 }, // #C6454A
    { "飴", 0x90C4DC }, // #DCC490
    { "暗紅", 0x5C2F68 }, // #682F5C
    { "鉛", 0x505050 }, // #505050
    { "鴬色", 0x027070 }, // #707002
    { "鴬茶", 0x104C44 }, // #444C10
    { "黄", 0x10CCF0 }, // #F0CC10
    { "黄金", 0x2CB7F6 }, // #F6B72C
    { "黄枯茶", 0x146880 }, // #806814
    { "黄丹", 0x3070FF }, // #FF7030
    { "黄土", 0x1C94D0 }, // #D0941C
    { "黄橡", 0x3888B0 }, // #B08838
    { "黄櫨", 0x00718D }, // #8D7100
    { "黄蘗", 0x34D0E0 }, // #E0D034
    { "伽羅", 0x69BCE9 }, // #E9BC69
    { "花", 0xA0504C }, // #4C50A0
    { "茄子紺", 0x460057 }, // #570046
    { "海松色", 0x186050 }, // #506018
    { "灰", 0x747474 }, // #747474
    { "灰白", 0xCCECF0 }, // #F0ECCC
    { "柿", 0x3064F0 }, // #F06430
    { "革", 0x3C6838 }, // #38683C
    { "褐", 0x5C182A }, // #2A185C
    { "褐色", 0x04306C }, // #6C3004
    { "褐返", 0x4A541E }, // #1E544A
    { "樺", 0x2040D4 }, // #D44020
    { "樺茶", 0x2C68A0 }, // #A0682C
    { "蒲", 0x2040D4 }, // #D44020
    { "萱草", 0x20B4F8 }, // #F8B420
    { "柑子", 0x0C9CF4 }, // #F49C0C
    { "韓紅", 0x0000EC }, // #EC0000
    { "桔梗", 0x903054 }, // #543090
    { "朽葉", 0x36B0F4 }, // #F4B036
    { "金", 0x10D4EC }, // #ECD410
    { "金色", 0x1090E0 }, // #E09010
    { "金茶", 0x1080B4 }, // #B48010
    { "銀朱", 0x1828C0 }, // #C02818
    { "銀鼠", 0x808080 }, // #808080
    { "銀煤竹", 0x155374 }, // #745315
    { "空", 0xF0E4C4 }, // #C4E4F0
    { "空五倍子", 0x385C74 }, // #745C38
    { "空柴", 0x385C74 }, // #745C38
    { "栗", 0x0C3454 }, // #54340C
    { "栗梅", 0x203874 }, // #743820
    { "群青", 0x805044 }, // #445080
    { "古代紫", 0x48186C }, // #6C1848
    { "枯", 0x2084D0 }, // #D08420
    { "枯茶", 0x185474 }, // #745418
    { "狐", 0x307CD0 }, // #D07C30
    { "胡桃", 0x2C6CB4 }, // #B46C2C
    { "御納戸", 0x8A8018 }, // #18808A
    { "江戸紫", 0x623B5D }, // #5D3B62
    { "紅", 0x501AD7 }, // #D71A50
    { "紅梅", 0x7890F0 }, // #F09078
    { "紅鬱金", 0x4094D4 }, // #D49440
    { "香色", 0x60B7D7 }, // #D7B760
    { "麹塵", 0x147C68 }, // #687C14
    { "国防", 0x104854 }, // #544810
    { "黒", 0x000000 }, // #000000
    { "黒茶", 0x001020 }, // #201000
    { "黒橡", 0x404040 }, // #404040
    { "今様", 0x4451DB }, // #DB5144
    { "紺", 0x632426 }, // #262463
    { "紺桔梗", 0x704454 }, // #544470
    { "紺青", 0x713030 }, // #303071
    { "紺瑠璃", 0x743020 }, // #203074
    { "桜", 0xCCC8F0 }, // #F0C8CC
    { "錆", 0x0C2048 }, // #48200C
    { "錆鼠", 0x465B27 }, // #275B46
    { "山吹", 0x30B0FC }, // #FCB030
    { "山鳩", 0x3C9C74 }, // #749C3C
    { "紫", 0x803078 }, // #783080
    { "紫黒", 0x180004 }, // #040018
    { "紫紺", 0x560359 }, // #590356
    { "漆黒", 0x000000 }, // #000000
    { "若緑", 0x50D098 }, // #98D050
    { "朱", 0x1C30CC }, // #CC301C
    { "曙", 0x3B80EF }, // #EF803B
    { "小豆", 0x104080 }, // #804010
    { "小麦", 0x50A0FC }, // #FCA050
    { "松葉", 0x247848 }, // #487824
    { "焦香", 0x184C98 }, // #984C18
    { "焦茶", 0x14304C }, // #4C3014
    { "象牙", 0x9CECEC }, // #ECEC9C
    { "深紅", 0x550C99 }, // #990C55
    { "深緋", 0x1C3074 }, // #74301C
    { "深緑", 0x104000 }, // #004010
    { "真紅", 0x550C99 }, // #990C55
    { "真赭", 0x447CE0 }, // #E07C44
    { "人", 0x60C0F0 }, // #F0C060
    { "水", 0xF6F0C0 }, // #C0F0F6
    { "水浅葱", 0xF0F0C0 }, // #C0F0F0
    { "生壁", 0x397577 }, // #777539
    { "青", 0x90502C }, // #2C5090
    { "青褐", 0x5E3042 }, // #42305E
    { "青丹", 0x4C9C90 }, // #909C4C
    { "青鈍", 0x649C80 }, // #809C64
    { "青白橡", 0x407060 }, // #607040
    { "青藍", 0x643020 }, // #203064
    { "青緑", 0x508440 }, // #408450
    { "石竹", 0xB8B8F8 }, // #F8B8B8
    { "赤", 0x2020D0 }, // #D02020
    { "赤褐", 0x141850 }, // #501814
    { "赤紫", 0x2F00A3 }, // #A3002F
    { "赤丹", 0x0038D4 }, // #D43800
    { "赤銅", 0x00578F }, // #8F5700
    { "赤白橡", 0x80A0D0 }, // #D0A080
    { "仙斎茶", 0x142C28 }, // #282C14
    { "千草", 0xA0C488 }, // #88C4A0
    { "浅蘇芳", 0x5050B0 }, // #B05050
    { "浅葱", 0x707030 }, // #307070
    { "浅緑", 0x54B868 }, // #68B854
    { "浅縹", 0xB88074 }, // #7480B8
    { "洗柿", 0x5090D0 }, // #D09050
    { "洗朱", 0x1070D0 }, // #D07010
    { "蘇芳", 0x201C80 }, // #801C20
    { "鼠", 0x747474 }, // #747474
    { "草", 0x186C58 }, // #586C18
    { "苔", 0x186844 }, // #446818
    { "退紅", 0x8C8CD4 }, // #D48C8C
    { "代赭", 0x2070BC }, // #BC7020
    { "丹", 0x2454BC }, // #BC5424
    { "淡黄", 0x78E0F9 }, // #F9E078
    { "茶", 0x1C3450 }, // #50341C
    { "茶褐", 0x142048 }, // #482014
    { "丁子", 0x1C70B8 }, // #B8701C
    { "丁子茶", 0x0C70A0 }, // #A0700C
    { "鳥の子", 0x8CE4F4 }, // #F4E48C
    { "鉄", 0x183C20 }, // #203C18
    { "鉄御納戸", 0x51001A }, // #1A0051
    { "土", 0x2060E0 }, // #E06020
    { "土器", 0x2084D0 }, // #D08420
    { "桃", 0x8480F0 }, // #F08084
    { "藤", 0xA090A0 }, // #A090A0
    { "鴇", 0x9894F4 }, // #F49498
    { "鳶", 0x151555 }, // #551515
    { "鈍", 0x606060 }, // #606060
    { "二藍", 0x490051 }, // #510049
    { "肉", 0x78C4FC }, // #FCC478
    { "乳白", 0xE4F4F0 }, // #F0F4E4
    { "濃", 0x360053 }, // #530036
    { "濃鼠", 0x473841 }, // #413847
    { "濃鼠", 0x4A432C }, // #2C434A
    { "納戸", 0x707900 }, // #007970
    { "梅染", 0x205090 }, // #905020
    { "煤竹", 0x142824 }, // #242814
    { "白", 0xFFFFFF }, // #FFFFFF
    { "薄", 0xA2AAC8 }, // #C8AAA2
    { "薄花", 0xA88070 }, // #7080A8
    { "薄花桜", 0xA17768 }, // #6877A1
    { "薄柿", 0x5080E0 }, // #E08050
    { "薄紅梅", 0xB0A0F0 }, // #F0A0B0
    { "薄鼠", 0xA08090 }, // #9080A0
    { "薄鈍", 0xB0B0B0 }, // #B0B0B0
    { "薄墨", 0x808080 }, // #808080
    { "薄緑", 0x40D070 }, // #70D040
    { "薄縹", 0xA08050 }, // #5080A0
    { "肌", 0x60C1FC }, // #FCC160
    { "鳩羽", 0x745060 }, // #605074
    { "鳩羽鼠", 0x745060 }, // #605074
    { "秘色", 0x86D5A5 }, // #A5D586
    { "秘色色", 0x86D5A5 }, // #A5D586
    { "緋", 0x0303A4 }, // #A40303
    { "緋色", 0x184CE0 }, // #E04C18
    { "苗", 0x60A0A0 }, // #A0A060
    { "葡萄", 0x45128A }, // #8A1245
    { "葡萄鼠", 0x481E57 }, // #571E48
    { "萌黄", 0x2DBC9F }, // #9FBC2D
    { "萌葱", 0x2DBC9F }, // #9FBC2D
    { "墨", 0x101010 }, // #101010
    { "滅紫", 0x480059 }, // #590048
    { "滅紫", 0x282040 }, // #402028
    { "木賊", 0x587C30 }, // #307C58
    { "木蘭", 0x3C82B0 }, // #B0823C
    { "柳", 0x44E8A8 }, // #A8E844
    { "油", 0x0094A5 }, // #A59400
    { "卵", 0x20B4F0 }, // #F0B420
    { "藍", 0x503030 }, // #303050
    { "藍海松茶", 0x186364 }, // #646318
    { "藍鼠", 0x708050 }, // #508070
    { "藍鉄", 0x445130 }, // #305144
    { "利久", 0x206070 }, // #706020
    { "利久鼠", 0x4D6C57 }, // #576C4D
    { "緑", 0x288C1B }, // #1B8C28
    { "緑黄", 0x38D0E8 }, // #E8D038
    { "瑠璃", 0x945040 }, // #405094
    { "練", 0xABEAF6 }, // #F6EAAB
    { "路考茶", 0x186CA4 }, // #A46C18
    { "露草", 0x9C7850 }, // #50789C
    { "蝋", 0x101010 }, // #101010
    { "媚茶", 0x406070 }, // #706040
    { "檜皮", 0x204064 }, // #644020
    { "梔子", 0x38C0F0 }, // #F0C038
    { "橙", 0x1080D0 }, // #D08010
    { "鬱金", 0x00A4E0 }, // #E0A400
    { "涅", 0x013040 }, // #403001
    { "猩猩緋", 0x1434F0 }, // #F03414
    { "縹", 0x7E6C06 }, // #066C7E
    { "臙脂", 0x4E00CD }, // #CD004E
    { "菫", 0x683454 }, // #543468
    { "薔薇", 0x510CC9 }, // #C90C51
    { "褪紅", 0x8C8CD4 }, // #D48C8C
    { "赭", 0x006FA8 }, // #A86F00
    { "駱駝", 0x3F8DCE }, // #CE8D3F
    { "鶸", 0x1CD0D0 }, // #D0D01C
    { "鶸茶", 0x309090 }, // #909030
};

static_assert(std::size(kTable) == 143 + 28 + 236);

// The table's names in one code page, made once per code page.
std::vector<std::string> const& names_in(platform::base::codepage::CodePage page)
{
    using platform::base::codepage::CodePage;
    static std::once_flag once[2];
    static std::vector<std::string> names[2];
    size_t const slot = page == CodePage::Cp932 ? 1 : 0;
    std::call_once(once[slot], [&] {
        std::vector<std::string>& out = names[slot];
        out.reserve(std::size(kTable));
        for (auto const& row : kTable) {
            if (page == CodePage::Utf8)
                out.emplace_back(row.name);
            else
                out.push_back(
                    platform::base::codepage::to_narrow(platform::base::utf8::to_utf16(row.name), page));
        }
    });
    return names[slot];
}

} // namespace

std::span<ColorNameEntry const> color_name_table()
{
    return kTable;
}

std::optional<platform::gdi::COLORREF> find_color_name(std::string_view name)
{
    if (name.empty()) return std::nullopt;
    std::vector<std::string> const& names = names_in(platform::base::codepage::active());
    for (size_t i = 0; i < names.size(); ++i) {
        if (names[i] != name) continue;
        std::int32_t const value = kTable[i].value;
        if (value & kSystemColorFlag) return platform::base::get_sys_color(value & 0x7FFFFFFF);
        return static_cast<platform::gdi::COLORREF>(value);
    }
    return std::nullopt;
}
