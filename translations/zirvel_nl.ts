<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="nl">
<context>
    <name>TForm1</name>
    <message>
        <source>column %1</source>
        <translation>kolom %1</translation>
    </message>
    <message>
        <source>STOP column %1</source>
        <translation>STOP kolom %1</translation>
    </message>
</context>
<context>
    <name>UserText</name>
    <message>
        <source>Unknown error code</source>
        <translation>Onbekende foutcode</translation>
    </message>
    <message>
        <source>No sound file was chosen</source>
        <translation>Er is geen geluidsbestand gekozen</translation>
    </message>
    <message>
        <source>The file %1 could not be found</source>
        <translation>Het bestand %1 is niet gevonden</translation>
    </message>
    <message>
        <source>The file %1 could not be opened: %2</source>
        <translation>Het bestand %1 kon niet worden geopend: %2</translation>
    </message>
    <message>
        <source>%1 is a folder, not a sound file</source>
        <translation>%1 is een map, geen geluidsbestand</translation>
    </message>
    <message>
        <source>%1 is not an ordinary file and cannot be played</source>
        <translation>%1 is geen gewoon bestand en kan niet worden afgespeeld</translation>
    </message>
    <message>
        <source>The file %1 is empty</source>
        <translation>Het bestand %1 is leeg</translation>
    </message>
    <message>
        <source>%1 is a list of other files, not a sound file that can be played</source>
        <translation>%1 is een lijst van andere bestanden, geen geluidsbestand dat kan worden afgespeeld</translation>
    </message>
    <message>
        <source>%1 is not a sound file that can be played</source>
        <translation>%1 is geen geluidsbestand dat kan worden afgespeeld</translation>
    </message>
    <message>
        <source>%1 is not a sound file that can be played: its first %2 MB hold no sound</source>
        <translation>%1 is geen geluidsbestand dat kan worden afgespeeld: de eerste %2 MB bevatten geen geluid</translation>
    </message>
    <message>
        <source>The file %1 may not be read (%2)</source>
        <translation>Het bestand %1 mag niet worden gelezen (%2)</translation>
    </message>
    <message>
        <source>unknown</source>
        <translation>onbekend</translation>
    </message>
    <message>
        <source>The sound in %1 is stored in a form (%2) that cannot be played</source>
        <translation>Het geluid in %1 is opgeslagen in een vorm (%2) die niet kan worden afgespeeld</translation>
    </message>
    <message>
        <source>There is not enough memory to open %1</source>
        <translation>Er is niet genoeg geheugen om %1 te openen</translation>
    </message>
    <message>
        <source>The sound in %1 could not be decoded: %2</source>
        <translation>Het geluid in %1 kon niet worden gedecodeerd: %2</translation>
    </message>
    <message>
        <source>%1 holds no sound that can be played</source>
        <translation>%1 bevat geen geluid dat kan worden afgespeeld</translation>
    </message>
    <message>
        <source>Too many sounds are playing at once</source>
        <translation>Er spelen te veel geluiden tegelijk</translation>
    </message>
    <message>
        <source>No audio output device could be opened: out of memory</source>
        <translation>Er kon geen geluidsuitvoer worden geopend: onvoldoende geheugen</translation>
    </message>
    <message>
        <source>No audio output device could be opened: %1</source>
        <translation>Er kon geen geluidsuitvoer worden geopend: %1</translation>
    </message>
    <message>
        <source>The system could not provide what playing %1 needs (%2)</source>
        <translation>Het systeem kon niet leveren wat het afspelen van %1 nodig heeft (%2)</translation>
    </message>
    <message>
        <source>The file %1 could not be opened (%2)</source>
        <translation>Het bestand %1 kon niet worden geopend (%2)</translation>
    </message>
    <message>
        <source>the sound server does not answer</source>
        <translation>de geluidsserver antwoordt niet</translation>
    </message>
    <message>
        <source>the sound server has no output device</source>
        <translation>de geluidsserver heeft geen uitvoerapparaat</translation>
    </message>
    <message>
        <source>the sound thread could not start</source>
        <translation>de geluidsthread kon niet starten</translation>
    </message>
    <message>
        <source>The sound in %1 has a sample rate (%2 Hz) that no sound card plays</source>
        <translation>Het geluid in %1 heeft een samplefrequentie (%2 Hz) die geen geluidskaart afspeelt</translation>
    </message>
    <message>
        <source>The sound in %1 has %2 channels, more than can be played (at most %3)</source>
        <translation>Het geluid in %1 heeft %2 kanalen, meer dan er afgespeeld kunnen worden (hoogstens %3)</translation>
    </message>
    <message>
        <source>The file %1 changed while it was being opened</source>
        <translation>Het bestand %1 veranderde terwijl het werd geopend</translation>
    </message>
    <message>
        <source>The file %1 does not answer: it did not open within a second</source>
        <translation>Het bestand %1 antwoordt niet: het ging niet binnen een seconde open</translation>
    </message>
</context>
</TS>
