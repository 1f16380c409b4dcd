<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US">
<!-- Every block uses the context "Corvane"; each source folder keeps a block of its own. The
     source text is the lookup key, the translation the
     English wording. Placeholders: %1, %2 ... in the order the caller supplies them. -->
<context>
    <name>Corvane</name>
    <message>
        <source>kAgentName</source>
        <translation>Corvane Monitor</translation>
    </message>
</context>
<context>
    <name>Corvane</name>
    <message>
        <source>kCorvaneToolUsage</source>
        <translation>usage: CorvaneTool [--process-name NAME] -log TEXT | -emaillog TEXT</translation>
    </message>
</context>
</TS>
