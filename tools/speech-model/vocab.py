"""The fixed vocabulary the test model is trained on: common English and Russian words and numbers."""

ENGLISH = """
the of and to in is you that it he was for on are as with his they at be this have from or one had by
word but not what all were we when your can said there use an each which she do how their if will up
other about out many then them these so some her would make like him into time has look two more write
go see number no way could people my than first water been call who oil its now find long down day did
get come made may part over new sound take only little work know place year live me back give most very
after thing our just name good sentence man think say great where help through much before line right
too mean old any same tell boy follow came want show also around form three small set put end does
another well large must big even such because turn here why ask went men read need land different home
us move try kind hand picture again change off play spell air away animal house point page letter mother
answer found study still learn should world high every near add food between own below country plant
last school father keep tree never start city earth eye light thought head under story saw left few
while along might close something seem next hard open example begin life always those both paper together
got group often run important until children side feet car mile night walk white sea began grow took
river four carry state once book hear stop without second later miss idea enough eat face watch far
really almost let above girl sometimes mountain cut young talk soon list song being leave family music
color stand sun question fish area mark dog horse birds problem complete room knew since ever piece told
usually friends easy heard order red door sure become top ship across today during short better best
however low hours black products happened whole measure remember early waves reached listen wind rock
space covered fast several hold himself toward five step morning passed vowel true hundred against
pattern table north slowly money map farm pulled draw voice seen cold cried plan notice south sing war
ground fall king town unit figure certain field travel wood fire upon done english road half ten fly
gave box finally wait correct oh quickly person became shown minutes strong verb stars front feel fact
inches street decided contain course surface produce building ocean class note nothing rest carefully
scientists inside wheels stay green known island week less machine base ago stood plane system behind
ran round boat game force brought understand warm common bring explain dry though language shape deep
thousands yes clear equation yet government filled heat full hot check object bread rule among noun
power cannot able six size dark ball material special heavy fine pair circle include built
""".split()

RUSSIAN = """
и в не на я быть он с что а по это она этот к но они мы как из у который то за свой что весь год от так
о для ты же все тот мочь вы человек такой его сказать только или ещё бы себя один как уже до время если
сам когда другой вот говорить наш мой знать стать при чтобы дело жизнь кто первый очень два день её
новый рука даже во со раз где там под можно ну какой после их работа без самый потом надо хотеть ли
слово идти большой должен место иметь ничто то сейчас тут лицо каждый друг нет теперь ни глаз тоже
тогда видеть вопрос через да здесь дом да потому сторона какой-то думать сделать страна жить чем мир
об последний случай голова более делать что-то смотреть ребёнок просто конечно сила российский конец
перед несколько вид система всегда город всё понять пойти часть три ведь земля хороший around
уж образ между вода между стоять пока любой женщина почему друг деньги тысяча вместе быстро утро
ночь вечер сегодня завтра вчера погода солнце небо дорога машина окно дверь стол книга письмо школа
учитель мама папа брат сестра семья собака кошка лес река море гора поле цветок дерево хлеб молоко
чай кофе сахар яблоко работать читать писать слушать играть петь гулять спать есть пить любить
помнить ждать искать найти купить продать открыть закрыть начать кончить просить ответить спросить
красивый маленький старый молодой белый чёрный красный зелёный синий тёплый холодный быстрый медленный
длинный короткий высокий низкий лёгкий трудный весёлый грустный добрый злой умный светлый тёмный
понедельник вторник среда четверг пятница суббота воскресенье неделя месяц минута час игра музыка
песня фильм театр магазин рынок больница врач телефон компьютер бумага ручка карандаш картина
комната кухня окно улица площадь парк мост поезд самолёт автобус билет вокзал аэропорт гостиница
зима весна лето осень снег дождь ветер облако звезда луна огонь воздух камень песок трава птица
рыба лошадь корова ответ вопрос правда мысль история язык голос звук свет цвет имя номер
""".split()

# Numbers spoken as words and written as digits in the transcript: 0 to 20 and the tens to 100.
NUMBERS = [str(n) for n in list(range(0, 21)) + list(range(30, 101, 10))]

# Each language keeps its most common words of three letters or more: every word needs many spoken
# examples in a small corpus, and one- or two-letter words are barely a syllable when spoken alone.
WORDS_PER_LANGUAGE = 250


def _unique(words):
    seen, out = set(), []
    for w in words:
        if len(w) < 3:
            continue
        if w.isascii() != words[0].isascii() and not w.isdigit():
            continue  # a stray word of the other script
        if w not in seen:
            seen.add(w)
            out.append(w)
    return out


ENGLISH = _unique(ENGLISH)[:WORDS_PER_LANGUAGE]
RUSSIAN = [w for w in _unique(RUSSIAN) if not w.isascii() and "-" not in w][:WORDS_PER_LANGUAGE]

LANGUAGES = {"en": ENGLISH, "ru": RUSSIAN}
