// The built-in languages: tag, English name, the language's name for itself, and extra search
// words. One row a line: tag|English|native|extra words joined by ",".
const ROWS = `af|Afrikaans|Afrikaans|
ak|Akan|Akan|
sq|Albanian|shqip|
ase|American Sign Language|American Sign Language|ASL
am|Amharic|አማርኛ|
grc|Ancient Greek|Ἀρχαία Ἑλληνική|
ar|Arabic|العربية|
an|Aragonese|aragonés|
hy|Armenian|հայերեն|
as|Assamese|অসমীয়া|
ast|Asturian|asturianu|
en-AU|Australian English|Australian English|
de-AT|Austrian German|Österreichisches Deutsch|
az|Azerbaijani|azərbaycan|Azeri
eu|Basque|euskara|
bar|Bavarian|Boarisch|
be|Belarusian|беларуская|
bn|Bengali|বাংলা|Bangla
bho|Bhojpuri|भोजपुरी|
bs|Bosnian|bosanski|
pt-BR|Brazilian Portuguese|português (Brasil)|
br|Breton|brezhoneg|
en-GB|British English|British English|UK English
bfi|British Sign Language|British Sign Language|BSL
bg|Bulgarian|български|
my|Burmese|မြန်မာ|Myanmar
fr-CA|Canadian French|français canadien|
yue|Cantonese|粵語|廣東話,广东话
ca|Catalan|català|Valencian
ceb|Cebuano|Cebuano|Bisaya
ckb|Central Kurdish|کوردیی ناوەندی|Sorani,Kurdish
chr|Cherokee|ᏣᎳᎩ|
zh-Hans|Chinese (Simplified)|简体中文|Mandarin,中文,普通话,汉语
zh-Hant|Chinese (Traditional)|繁體中文|Mandarin,中文,國語,華語
ksh|Colognian|Kölsch|
co|Corsican|corsu|
hr|Croatian|hrvatski|
cs|Czech|čeština|
da|Danish|dansk|
fa-AF|Dari|دری|
dv|Divehi|ދިވެހި|Dhivehi,Maldivian
nl|Dutch|Nederlands|
en|English|English|
eo|Esperanto|esperanto|
et|Estonian|eesti|
pt-PT|European Portuguese|português europeu|
ee|Ewe|Eʋegbe|
fo|Faroese|føroyskt|
fil|Filipino|Filipino|Tagalog
fi|Finnish|suomi|
nl-BE|Flemish|Vlaams|
fr|French|français|
fur|Friulian|furlan|
ff|Fula|Pulaar|Fulani
gl|Galician|galego|
lg|Ganda|Luganda|
ka|Georgian|ქართული|
de|German|Deutsch|
gsg|German Sign Language|Deutsche Gebärdensprache|DGS
el|Greek|Ελληνικά|
gn|Guarani|avañe’ẽ|
gu|Gujarati|ગુજરાતી|
ht|Haitian Creole|Kreyòl ayisyen|Creole
hak|Hakka Chinese|客家話|Hakka
ha|Hausa|Hausa|
haw|Hawaiian|ʻŌlelo Hawaiʻi|
he|Hebrew|עברית|Ivrit
hi|Hindi|हिन्दी|
hmn|Hmong|Hmoob|
hu|Hungarian|magyar|
is|Icelandic|íslenska|
ig|Igbo|Igbo|
id|Indonesian|Indonesia|
iu|Inuktitut|ᐃᓄᒃᑎᑐᑦ|
ga|Irish|Gaeilge|
it|Italian|italiano|
ja|Japanese|日本語|Nihongo
jv|Javanese|Jawa|
kab|Kabyle|Taqbaylit|
kl|Kalaallisut|kalaallisut|Greenlandic
kn|Kannada|ಕನ್ನಡ|
kk|Kazakh|қазақ тілі|
km|Khmer|ខ្មែរ|Cambodian
rw|Kinyarwanda|Kinyarwanda|
ko|Korean|한국어|Hangul,Hangugeo
ku|Kurdish|kurdî|Kurmanji
ky|Kyrgyz|кыргызча|Kirghiz
lo|Lao|ລາວ|
es-419|Latin American Spanish|español latinoamericano|
la|Latin|Latina|
lv|Latvian|latviešu|
ln|Lingala|lingála|
lt|Lithuanian|lietuvių|
nds|Low German|Plattdüütsch|Plattdeutsch
lb|Luxembourgish|Lëtzebuergesch|
mk|Macedonian|македонски|
mai|Maithili|मैथिली|
mg|Malagasy|Malagasy|
ms|Malay|Melayu|Bahasa Malaysia
ml|Malayalam|മലയാളം|
mt|Maltese|Malti|
mi|Māori|Māori|
mr|Marathi|मराठी|
es-MX|Mexican Spanish|español de México|
nan|Min Nan Chinese|閩南語|Hokkien,Taiwanese
mn|Mongolian|монгол|
nv|Navajo|Diné bizaad|
nap|Neapolitan|napulitano|
ne|Nepali|नेपाली|
se|Northern Sami|davvisámegiella|Sami
nso|Northern Sotho|Sesotho sa Leboa|
nb|Norwegian Bokmål|norsk bokmål|Norwegian,norsk
nn|Norwegian Nynorsk|norsk nynorsk|Norwegian,norsk
oc|Occitan|occitan|
or|Odia|ଓଡ଼ିଆ|Oriya
om|Oromo|Oromoo|
ps|Pashto|پښتو|Pushto
fa|Persian|فارسی|Farsi
pl|Polish|polski|
pt|Portuguese|português|
pa|Punjabi|ਪੰਜਾਬੀ|Panjabi
qu|Quechua|Runasimi|
ro|Romanian|română|
rm|Romansh|rumantsch|
ru|Russian|русский|
sa|Sanskrit|संस्कृतम्|
sc|Sardinian|sardu|
sco|Scots|Scots|
gd|Scottish Gaelic|Gàidhlig|
sr|Serbian (Cyrillic)|српски|
sr-Latn|Serbian (Latin)|srpski|
sn|Shona|chiShona|
scn|Sicilian|sicilianu|
sd|Sindhi|سنڌي|
si|Sinhala|සිංහල|Sinhalese
sk|Slovak|slovenčina|
sl|Slovenian|slovenščina|Slovene
so|Somali|Soomaali|
st|Southern Sotho|Sesotho|
es|Spanish|español|Castilian,castellano
zgh|Standard Moroccan Tamazight|ⵜⴰⵎⴰⵣⵉⵖⵜ|Berber,Amazigh
su|Sundanese|Basa Sunda|
sw|Swahili|Kiswahili|
sv|Swedish|svenska|
gsw|Swiss German|Schwiizertüütsch|Schweizerdeutsch
de-CH|Swiss High German|Schweizer Hochdeutsch|
tl|Tagalog|Tagalog|Filipino
tg|Tajik|тоҷикӣ|
ta|Tamil|தமிழ்|
tt|Tatar|татар|
te|Telugu|తెలుగు|
th|Thai|ไทย|
bo|Tibetan|བོད་སྐད་|
ti|Tigrinya|ትግርኛ|
tok|Toki Pona|toki pona|
to|Tongan|lea fakatonga|
ts|Tsonga|Xitsonga|
tn|Tswana|Setswana|
tr|Turkish|Türkçe|
tk|Turkmen|türkmen dili|
uk|Ukrainian|українська|
ur|Urdu|اردو|
ug|Uyghur|ئۇيغۇرچە|Uighur
uz|Uzbek|oʻzbekcha|
vec|Venetian|vèneto|
vi|Vietnamese|Tiếng Việt|
cy|Welsh|Cymraeg|
fy|Western Frisian|Frysk|Frisian
wo|Wolof|Wolof|
wuu|Wu Chinese|吴语|Shanghainese
xh|Xhosa|isiXhosa|
yi|Yiddish|ייִדיש|
yo|Yoruba|Èdè Yorùbá|
zu|Zulu|isiZulu|`;

export interface BuiltInLanguage {
  tag: string;
  english: string;
  native: string;
  also: readonly string[];
}

export const LANGUAGES: readonly BuiltInLanguage[] = ROWS.split('\n').map((row) => {
  const [tag, english, native, also] = row.split('|');
  return { tag, english, native, also: also ? also.split(',') : [] };
});

export const BY_TAG: ReadonlyMap<string, BuiltInLanguage> = new Map(LANGUAGES.map((row) => [row.tag, row]));
