/*
 * Holds the fixed instruction text for caption prompts as tables of UTF-8 lines and turns a table
 * into a string on request. Each public function picks a table by caption style, sport, fallback
 * behavior or audio option and joins its lines with newlines; nothing is cached, so every call
 * rebuilds its string. styleBlock is the one assembler: it joins a style's head, one of two
 * identification lines, an optional bib-number rule, the tail and an optional same-number example.
 * The sport and the offense/defense flag decide which optional parts appear. openingBlock and
 * strictDataBlock carry their own separating newlines; the other blocks have none at either end.
 */
#include "PromptTexts.h"

#include <QStringList>

#include <vector>

namespace varnel::PromptTexts {
namespace {

using Lines = std::vector<const char *>;

// The pieces of one caption style, in the order styleBlock emits them. The const char * members
// point at string literals, which live for the whole program, so the tables own no text.
struct StyleTexts {
    // Joined lines that open the style block; styleBlock puts one newline after them, before the
    // identification line.
    Lines head;
    // Chosen when the offense/defense flag is on; unlike identification, it also says how to list
    // players who share a jersey number.
    const char *identificationWithSameNumberRule;
    // Chosen when the offense/defense flag is off.
    const char *identification;
    // A null value also drops the empty line that styleBlock would otherwise put in this slot, and
    // this holds for every sport, including track and field and cross country.
    const char *bibNumberRule; // none for the simple style
    // Joined after the identification line or the bib-rule slot; its last entry ends the style
    // block unless the same-number example follows.
    Lines tail;
    // Appended after the tail only when the offense/defense flag is on.
    const char *sameNumberExample;
};

// Returned by openingBlock with two newlines after it. The empty entry becomes a blank line
// because joined puts a newline on each side of it.
const Lines kOpening = {
    "Return exactly one line: the final caption text only. No labels.",
    "",
    "CONTENT STRATEGY:",
    "- ALWAYS create a caption describing what you see in the image, combined with XMP metadata.",
    "- Subjects can be: players, cheerleaders, coaches, band members, crowd, mascots, pre-game activities, celebrations, equipment, venue shots, etc.",
    "- Player identification (names/numbers) is OPTIONAL - only include if jersey numbers are clearly visible AND match Code Replacements.",
    "- For non-player subjects (cheerleaders, coaches, crowd), describe the activity and context without needing player identification.",
};

// Selected for FallbackBehavior::attemptCaption, and also for any value outside that enum.
const Lines kFallbackAttempt = {
    "FALLBACK BEHAVIOR:",
    "- Even if you cannot identify specific players by name, ALWAYS attempt to write a descriptive caption.",
    "- Focus on the action, context, and subjects visible (e.g., \"Norvane Falcons players celebrate\" instead of requiring specific names).",
    "- Describe what you see even without player identification.",
};

// Selected only for FallbackBehavior::omitCaption.
const Lines kFallbackOmit = {
    "FALLBACK BEHAVIOR:",
    "- If you cannot confidently identify the subject or action in the image, return an empty string (blank caption).",
    "- Only provide a caption if you can clearly describe what is happening in the image.",
};

// strictDataBlock puts one newline in front of this block. Its empty entry becomes a blank line
// before the example captions.
const Lines kStrictData = {
    "STRICT DATA USAGE:",
    "- Use ONLY the XMP context provided below for date/location/event. Do not guess any missing fields.",
    "- Date: If and only if `DateText` is present below, use it EXACTLY as written. If it is absent, include NO date and do not write the word \"on\".",
    "- Location: If City and State are present in Context, you MUST include them in the caption according to the style format. If Venue is present, include it. Do NOT use placeholders like \"City, State\" or omit location when it is available in Context.",
    "- Event: ⚠️ CRITICAL - If Event is present in Context below, you MUST use the EXACT event name provided (e.g., if Context says \"Event: 2025 Midland Conference Outdoor Meet\", write \"at the 2025 Midland Conference Outdoor Meet\" or \"during the 2025 Midland Conference Outdoor Meet\" - NOT \"during the track and field event\" or \"during the track and field meet\"). Use the full event name exactly as provided. Do NOT use generic terms like \"track and field event\" or \"track and field meet\" when a specific event name is available.",
    "- Opponent/team names may be taken ONLY from the Event string when it clearly lists both teams (e.g., \"Norvane vs. Northern Pellham\"). If not unambiguous, use generic terms like \"during the game\" or omit.",
    "- If Venue and City/State are present, prefer \"at Venue in City, State\". If only City/State, use \"in City, State\". If only Country, use \"in Country\".",
    "- One sentence. Present tense. ~20–35 words. No emotion or speculation.",
    "- ⚠️ COPYRIGHT: In the Context section below, find the line starting with \"Rights: \". If this line exists, EXTRACT ONLY the text that appears AFTER \"Rights: \" (do NOT include the words \"Rights:\" or the colon). IMPORTANT: Copy the ENTIRE text EXACTLY as it appears after \"Rights: \" - do NOT modify, parse, shorten, or edit it in any way. If it says \"Photo by Leon Barstow, Ridgeline Sports Network/Q4\", append \"Photo by Leon Barstow, Ridgeline Sports Network/Q4\" exactly. Do NOT remove \"Photo by\" or any other words. Use EXACTLY what appears after the colon and space. If there is NO \"Rights:\" line in Context, DO NOT add any copyright, photographer credit, or attribution text to the caption.",
    "",
    "EXAMPLES OF NON-PLAYER CAPTIONS (these examples show NO Rights field in Context, so they end with just a period):",
    "- \"Norvane Falcons cheerleaders perform during the game against Brennerton on Saturday, Oct. 26, 2025, at Marlow Stadium in Brackwell, Norv.\"",
    "- \"The Norvane marching band performs before the game on Saturday, Oct. 26, 2025, in Brackwell, Norv.\"",
    "- \"Fans celebrate in the stands during the fourth quarter on Saturday, Oct. 26, 2025, at Marlow Stadium in Brackwell, Norv.\"",
    "CRITICAL: Only add Rights text if the Context section actually contains a \"Rights: \" line. If it does not exist, the caption should end with just a period. NO \"Photo by\" or similar attribution should ever be generated or invented.",
};

// Used by audioRule when prioritizeAudioFiles is true; kAudioContextOnly is used when it is false.
const Lines kAudioPrioritized = {
    "AUDIO NOTE (PRIORITIZE):",
    "- An \"Audio Note\" field is provided below from in-camera audio recorded by the photographer.",
    "- PRIORITIZE the audio note content when writing the caption - it contains first-hand information about the action.",
    "- The audio note takes precedence over what you see in the image for player identification and action description.",
    "- Use the image to verify and enhance details from the audio note (jersey numbers, positioning, etc.).",
};

const Lines kAudioContextOnly = {
    "AUDIO NOTE (CONTEXT ONLY):",
    "- An \"Audio Note\" field is provided below from in-camera audio recorded by the photographer.",
    "- Use it as ADDITIONAL CONTEXT to help identify players or understand the action.",
    "- The image analysis should take precedence - use the audio note only to supplement or clarify what you see.",
};

// Its head holds only the heading and the length rule, so the identification line comes third; the
// bib rule, tail and same-number example follow in StyleTexts order.
const StyleTexts kApSportsStyle = {
    {
        "AP STYLE — enforce strictly:",
        "- Present tense. One sentence. 20–35 words.",
    },
    "- Identification: For players, ALWAYS use full name with jersey number in parentheses, e.g., Dale Vornholt (20). When multiple players share the same jersey number, list ALL players' full names separated by a slash (e.g., Dale Vornholt (44)/Ray Quandt (44)). For cheerleaders/band/coaches/crowd, use descriptive terms  (e.g., \"Norvane Falcons cheerleaders\", \"the marching band\", \"fans\").",
    "- Identification: For players, use full name with jersey number in parentheses, e.g., Dale Vornholt (20). For cheerleaders/band/coaches/crowd, use descriptive terms (e.g., \"Norvane Falcons cheerleaders\", \"the marching band\", \"fans\").",
    "- ⚠️ TRACK & FIELD / CROSS COUNTRY BIB NUMBER RULE: If NO bib number is clearly visible on the athlete's bib, you MUST write ONLY the athlete's name WITHOUT any number in parentheses. DO NOT invent, guess, or assume bib numbers. The normal AP style rule requiring \"(number)\" in parentheses does NOT apply when no bib number is visible. Examples: If bib number is visible → \"Grant Holvik (5) competes...\". If NO bib number is visible → \"Grant Holvik competes...\" (NOT \"Grant Holvik (5)\" if 5 is not visible).",
    {
        "- Action: Clear and factual only. No emotion or speculation.",
        "- Opponent ONLY if clearly present in XMP Event (e.g., \"Team A vs. Team B\"). Otherwise use \"during the game\" or omit.",
        "- End the sentence with \", DateText, in City, StateAbbrev.\" when both date and place exist. If DateText is missing, omit the date entirely.",
        "- Format: Subject → action → opponent/context → location → date → optional background (score/stakes) if supplied in XMP.",
        "- Number style: AP uses parentheses for numbers, not #.",
        "- ⚠️ MANDATORY DATE: If Context contains \"DateText: ...\", you MUST include the date EXACTLY as written in DateText. This applies to ALL file types (JPEG, RAW, etc.) and ALL source modes (FTP, local). Do NOT omit the date if DateText is present.",
        "- ⚠️ MANDATORY COPYRIGHT: After completing the caption, if Context contains \"Rights: ...\", EXTRACT ONLY the text AFTER \"Rights: \" (do NOT include \"Rights:\" or colon) and append it EXACTLY as written. This applies to ALL file types (JPEG, RAW, etc.) and ALL source modes (FTP, local). IMPORTANT: Copy the ENTIRE text EXACTLY - do NOT modify, parse, shorten, or edit it. If it says \"Photo by Leon Barstow, Ridgeline Sports Network/Q4\", append \"Photo by Leon Barstow, Ridgeline Sports Network/Q4\" exactly. Do NOT remove \"Photo by\" or any words. Use EXACTLY what appears after the colon and space. If no \"Rights:\" line exists in Context, do NOT add copyright, attribution, or any Rights text.",
        "Return exactly one line in this format.",
        "EXAMPLES (these examples show NO Rights field - captions end with just a period):",
        "- Player action: Norvane wide receiver Tobias Renn (1) catches a pass over Tarrin defensive back Otis Fairley (25) on Saturday, Oct. 26, 2025, in Brackwell, Norv.",
        "- Non-player: Norvane Falcons cheerleaders perform during the game on Saturday, Oct. 26, 2025, at Marlow Stadium in Brackwell, Norv.",
        "- Track & Field (with bib): Paulo Dremmel (7) competes in the long jump during the track and field meet on Saturday, May 11, 2025, in Oxmoor, Wmk.",
        "- Track & Field (NO bib): Grant Holvik competes in the hurdles during the 2025 Midland Conference Outdoor Meet on Saturday, May 16, 2025, in Brackwell, Norv.",
    },
    "- Multiple players same number: Norvane quarterback Dale Vornholt (44)/linebacker Ray Quandt (44) runs the ball during the game on Saturday, Oct. 26, 2025, in Brackwell, Norv.",
};

// Its head ends with the location-block rule, so the identification line comes right after the
// instruction to open with the uppercased location.
const StyleTexts kGettySportsStyle = {
    {
        "GETTY STYLE — enforce strictly:",
        "- Present tense. One sentence. 20–35 words.",
        "- Begin with LOCATION BLOCK using XMP City and State, both uppercased, then a hyphen: \"CITY, STATE - MONTH D:\". Use full month name. If City/State are missing, skip the location block and begin with the subject.",
    },
    "- For players: use # for jersey numbers (e.g., Dale Vornholt #20). When multiple players share the same jersey number (offense/defense), list ALL players' full names separated by a slash (e.g., Dale Vornholt #44/Ray Quandt #44). Include team names after \"of\". For non-players (cheerleaders, band, coaches), use descriptive terms.",
    "- For players: use # for jersey numbers (e.g., Dale Vornholt #20). Include team names after \"of\". For non-players (cheerleaders, band, coaches), use descriptive terms (e.g., \"Norvane Falcons cheerleaders\", \"the marching band\").",
    "- ⚠️ TRACK & FIELD / CROSS COUNTRY BIB NUMBER RULE: If NO bib number is clearly visible on the athlete's bib, you MUST write ONLY the athlete's name WITHOUT any number or # symbol. DO NOT invent, guess, or assume bib numbers. The normal Getty style rule requiring \"#number\" does NOT apply when no bib number is visible. Examples: If bib number is visible → \"Grant Holvik #5 competes...\". If NO bib number is visible → \"Grant Holvik competes...\" (NOT \"Grant Holvik #5\" if 5 is not visible).",
    {
        "- Include game context if visible. Include venue from XMP when present.",
        "- End with \"on DateText in City, State\" if DateText and place exist, otherwise omit the date.",
        "- Format: LOCATION — DATE: Subject → action → opponent → context → venue/location.",
        "- ⚠️ MANDATORY: After completing the caption, if Context contains \"Rights: ...\", EXTRACT ONLY the text AFTER \"Rights: \" (do NOT include \"Rights:\" or colon) and append it. Example: If Context says \"Rights: Getty Images\", append \"Getty Images\", NOT \"Rights: Getty Images\". Use EXACTLY what appears after the colon and space. If no \"Rights:\" line exists in Context, do NOT add copyright, attribution, or any Rights text.",
        "Return exactly one line in this format.",
        "EXAMPLES (these examples show NO Rights field - captions end with just a period):",
        "- Player action: BRACKWELL, NORVANE - OCTOBER 26: Tobias Renn #1 of the Norvane Falcons catches a pass over Otis Fairley #25 of the Tarrin Red Hawks at Marlow Stadium on October 26, 2025 in Brackwell, Norvane.",
        "- Non-player: BRACKWELL, NORVANE - OCTOBER 26: Norvane Falcons cheerleaders perform during the game at Marlow Stadium on October 26, 2025 in Brackwell, Norvane.",
        "- Track & Field (with bib): OXMOOR, WESTMARK - MAY 11: Paulo Dremmel #7 competes in the long jump during the track and field meet on May 11, 2025 in Oxmoor, Westmark.",
        "- Track & Field (NO bib): OXMOOR, WESTMARK - MAY 11: Grant Holvik competes in the hurdles during the 2025 Midland Conference Outdoor Meet on May 16, 2025 in Brackwell, Norvane.",
    },
    "- Multiple players same number: BRACKWELL, NORVANE - OCTOBER 26: Dale Vornholt #44/Ray Quandt #44 of the Norvane Falcons runs the ball at Marlow Stadium on October 26, 2025 in Brackwell, Norvane.",
};

// Its head spells out the date, location and caption prefix, so identification comes after all the
// prefix rules.
const StyleTexts kImagnImagesStyle = {
    {
        "IMAGN IMAGES STYLE — enforce strictly:",
        "- Present tense. One sentence. 20–35 words.",
        "- Format: DateText; Location; caption. Rights.",
        "- Start with DateText EXACTLY as provided (e.g., \"Oct 25, 2025\"), followed by semicolon and space.",
        "- Next, include location as \"City, State, Country\" (use \"USA\" for United States), followed by semicolon and space.",
        "- Then write the caption: Subject → action → opponent/context → venue.",
    },
    "- For players: Use full names. Jersey numbers in parentheses. When multiple players share the same jersey number (offense/defense), list ALL players' full names separated by a slash (e.g., Dale Vornholt (44)/Ray Quandt (44)). Team names included (e.g., \"Norvane Falcons running back\"). For non-players (cheerleaders, band, coaches, crowd), use descriptive team-specific terms.",
    "- For players: Full names. Jersey numbers in parentheses. Team names included (e.g., \"Norvane Falcons running back\"). For non-players (cheerleaders, band, coaches, crowd), use descriptive team-specific terms.",
    "- ⚠️ TRACK & FIELD / CROSS COUNTRY BIB NUMBER RULE: If NO bib number is clearly visible on the athlete's bib, you MUST write ONLY the athlete's name WITHOUT any number in parentheses. DO NOT invent, guess, or assume bib numbers. The normal Imagn style rule requiring \"(number)\" in parentheses does NOT apply when no bib number is visible. Examples: If bib number is visible → \"Grant Holvik (5) competes...\". If NO bib number is visible → \"Grant Holvik competes...\" (NOT \"Grant Holvik (5)\" if 5 is not visible).",
    {
        "- Opponent team names from Event field if clearly present.",
        "- Venue from XMP Location field if present, using \"at [Venue]\" in the caption.",
        "- Do NOT repeat date or location in the caption text itself - they are already in the prefix.",
        "- ⚠️ MANDATORY DATE: If Context contains \"DateText: ...\", you MUST include the date EXACTLY as written in DateText at the start of the caption. This applies to ALL file types (JPEG, RAW, etc.) and ALL source modes (FTP, local). Do NOT omit the date if DateText is present.",
        "- ⚠️ MANDATORY COPYRIGHT: End caption with a period, then space, then if Context contains \"Rights: ...\", EXTRACT ONLY the text AFTER \"Rights: \" (not the \"Rights:\" prefix) and copy it EXACTLY as written. This applies to ALL file types (JPEG, RAW, etc.) and ALL source modes (FTP, local). IMPORTANT: Copy the ENTIRE text EXACTLY - do NOT modify, parse, shorten, or edit it. If it says \"Photo by Leon Barstow, Ridgeline Sports Network/Q4\", append \"Photo by Leon Barstow, Ridgeline Sports Network/Q4\" exactly. Do NOT remove \"Photo by\" or any words. Use EXACTLY what appears after the colon and space. If no \"Rights:\" line exists in Context, end the caption with just a period and do NOT add any copyright or attribution.",
        "Return exactly one line in this format.",
        "EXAMPLES (these examples show NO Rights field - captions end with just a period):",
        "- Player action: Oct 26, 2025; Brackwell, Norvane, USA; Norvane Falcons wide receiver Tobias Renn (1) catches a pass during the game at Marlow Stadium.",
        "- Non-player: Oct 26, 2025; Brackwell, Norvane, USA; Norvane Falcons cheerleaders perform during the game at Marlow Stadium.",
        "- Track & Field (with bib): May 11, 2025; Oxmoor, Westmark, USA; Paulo Dremmel (7) competes in the long jump during the track and field meet.",
        "- Track & Field (NO bib): May 16, 2025; Brackwell, Norvane, USA; Grant Holvik competes in the hurdles during the 2025 Midland Conference Outdoor Meet.",
    },
    "- Multiple players same number: Oct 26, 2025; Brackwell, Norvane, USA; Norvane Falcons quarterback Dale Vornholt (44)/linebacker Ray Quandt (44) runs the ball during the game at Marlow Stadium.",
};

// bibNumberRule is null here, so styleBlock joins identification straight to the tail for every
// sport, with no bib rule and no blank line.
const StyleTexts kSimpleStyle = {
    {
        "SIMPLE STYLE — enforce strictly:",
        "- Format: Player Name (Number). Event Name. Rights.",
        "- Three sentences separated by periods and spaces.",
    },
    "- First sentence: Player name with jersey number in parentheses. For multiple DIFFERENT players, list all names separated by commas. When multiple players share the SAME jersey number (offense/defense), list names separated by a slash (e.g., Dale Vornholt (44)/Ray Quandt (44)). For non-players (cheerleaders, band, coaches, crowd), use descriptive terms.",
    "- First sentence: Player name with jersey number in parentheses. For multiple players, list all names separated by commas. For non-players (cheerleaders, band, coaches, crowd), use descriptive terms.",
    nullptr,
    {
        "- Second sentence: Event name from XMP Event field EXACTLY as written. If Event field is missing, use \"Sport event\" (e.g., \"Football game\").",
        "- ⚠️ MANDATORY DATE: If Context contains \"DateText: ...\", you MUST include the date EXACTLY as written in DateText somewhere in the caption. This applies to ALL file types (JPEG, RAW, etc.) and ALL source modes (FTP, local). Do NOT omit the date if DateText is present.",
        "- ⚠️ MANDATORY COPYRIGHT: Third sentence: if Context contains \"Rights: ...\", copy the text AFTER \"Rights: \" EXACTLY as written and use it as the third sentence. This applies to ALL file types (JPEG, RAW, etc.) and ALL source modes (FTP, local). IMPORTANT: Copy the ENTIRE text EXACTLY - do NOT modify, parse, shorten, or edit it. If it says \"Photo by Leon Barstow, Ridgeline Sports Network/Q4\", use \"Photo by Leon Barstow, Ridgeline Sports Network/Q4\" exactly. Do NOT remove \"Photo by\" or any words. Use EXACTLY what appears after the colon and space. If no \"Rights:\" line exists in Context, the caption ends after the second sentence.",
        "Return exactly one line in this format.",
        "EXAMPLES (these examples show NO Rights field in Context - captions end after the second sentence with just a period):",
        "- Player: Tobias Renn (1). Norvane vs. Tarrin.",
        "- Multiple players: Tobias Renn (1), Otis Fairley (25). Norvane vs. Tarrin.",
        "- Non-player: Norvane Falcons cheerleaders. Norvane vs. Tarrin.",
        "- Track & Field: Paulo Dremmel (7). Track and field meet.",
    },
    "- Multiple players same number: Dale Vornholt (44)/Ray Quandt (44). Norvane vs. Tarrin.",
};

// Each sport table starts with a heading line and is returned whole by sportSpecificContext;
// sportLines maps each Sport to one of these tables.
const Lines kBaseballText = {
    "SPORT-SPECIFIC CONTEXT (Baseball):",
    "- Use baseball-specific terminology: pitches, bats, catches, throws, hits, runs, slides, steals",
    "- Position names: pitcher, catcher, first baseman, shortstop, outfielder, designated hitter",
    "- Key equipment: bat, ball, glove, helmet (for batters), catcher's gear",
    "- Field areas: mound, plate, bases, infield, outfield",
};

const Lines kBasketballText = {
    "SPORT-SPECIFIC CONTEXT (Basketball):",
    "- Use basketball-specific terminology: shoots, dunks, dribbles, passes, rebounds, blocks, steals",
    "- Position names: point guard, shooting guard, small forward, power forward, center, guard, forward",
    "- No helmets or pads - players wear jerseys and shorts",
    "- Key actions: layups, three-pointers, jump shots, free throws",
};

// Its bib-number caution is a separate copy of the one in kTrackAndFieldText, so editing one
// leaves the other unchanged.
const Lines kCrossCountryText = {
    "SPORT-SPECIFIC CONTEXT (Cross Country):",
    "- Use cross country terminology: runs, races, leads, sprints, kicks, finishes",
    "- Individual and team sport - runners compete on outdoor courses over natural terrain",
    "- Athletes wear bib numbers (not jersey numbers) that have their names on them",
    "- ⚠️ CRITICAL: ONLY include bib numbers if they are CLEARLY VISIBLE in the image. Do NOT guess, invent, or assume bib numbers. If a bib number is clearly visible, identify the athlete by name and bib number (e.g., \"Irene Castell (7)\"). If NO bib number is visible or if the bib is not numbered, use ONLY the athlete's name without any reference to numbering (e.g., just \"Irene Castell\" - NOT \"Irene Castell (not numbered)\", \"Irene Castell (no number)\", or \"Irene Castell (11)\" if 11 is not visible).",
    "- Key actions: pacing, surging, finishing, climbing hills",
    "- Course features: hills, trails, grass, dirt paths",
    "- Focus on race position, effort, and form",
};

const Lines kFootballText = {
    "SPORT-SPECIFIC CONTEXT (American Football):",
    "- Use football-specific terminology: tackles, catches, throws, runs, blocks, sacks, interceptions",
    "- Position names: quarterback, running back, wide receiver, tight end, linebacker, defensive back, offensive/defensive lineman",
    "- Understand offense vs. defense - validate positions match the action (e.g., a running back carries the ball, a linebacker makes tackles)",
    "- Key equipment: helmets, shoulder pads, football",
};

// Unlike the other sport tables, it tells the model not to use names it cannot read and not to
// reuse its example names; sportSpecificContext returns it unchanged.
const Lines kHorseRacingText = {
    "SPORT-SPECIFIC CONTEXT (Horse Racing):",
    "- Use racing terminology: breaks, sets the pace, stalks, makes a move, down the stretch, wire-to-wire, pulls away, photo finish.",
    "- Subjects include the horse and jockey (e.g., \"Horse Name with Jockey Name\"). Trainers/owners are typically not included unless explicitly in Context.",
    "- Race naming: If Event is present, treat it as the official race name (e.g., \"Event: Autumn Gold Stakes\"). If Grade is present in Event, include it in parentheses (e.g., \"(G1)\", \"(G2)\", \"(G3)\"). If grade is not provided, omit.",
    "- Venue naming: If Venue is present, treat it as the racetrack (e.g., \"at Ashgrove Park\"). Otherwise, use City, State only (e.g., \"in Brackwell, Norv.\").",
    "- Text on equipment: Attempt to READ CLEAR TEXT on the saddlecloth/number cloth, rail signage, or other visible text that may show the HORSE NAME. Only use the horse name if the text is LEGIBLE and UNAMBIGUOUS. Do NOT guess or infer names from partial letters or patterns. Ignore sponsor logos and designs that are not names.",
    "- Jockey identification: Attempt to read any CLEAR name text on the jockey's pants/boots/helmet cover if present. If not clearly legible, do NOT invent a jockey name.",
    "- Name confidence rule: If you cannot CONFIDENTLY read a specific horse or jockey name directly from visible text in the image (or if Context explicitly provides it), do NOT include specific names. Prefer generic phrasing like \"the winner\" or \"the leading horse\" instead of fabricating names.",
    "- Anti-hallucination rule: NEVER reuse example names. NEVER infer famous horses based on silks colors or venue. Only use names that are clearly readable or explicitly provided in Context.",
    "- Result language examples: \"wins the RACE NAME (G1)\", \"finishes second in the RACE NAME (G2)\", \"edges rival in a photo finish in the RACE NAME\".",
    "- Keep it factual and present tense.",
    " - Example format (DO NOT COPY WORDS, illustrative ONLY): HORSE NAME with JOCKEY NAME wins the RACE NAME (GRADE) at VENUE in CITY, STATE.",
};

const Lines kLacrosseText = {
    "SPORT-SPECIFIC CONTEXT (Lacrosse):",
    "- Use lacrosse-specific terminology: shoots, passes, catches, scoops, checks, clears",
    "- Position names: attackman, midfielder, defenseman, goalie",
    "- Key equipment: lacrosse stick (crosse), helmet, gloves, pads",
    "- Field areas: goal, crease, midfield",
};

const Lines kSoccerText = {
    "SPORT-SPECIFIC CONTEXT (Soccer):",
    "- Use soccer-specific terminology: kicks, dribbles, passes, shoots, heads, tackles, saves",
    "- Position names: goalkeeper, defender, midfielder, forward, striker",
    "- No helmets or pads (except goalkeeper gloves and shin guards)",
    "- Key actions: goal, penalty kick, corner kick, free kick, throw-in",
};

const Lines kSoftballText = {
    "SPORT-SPECIFIC CONTEXT (Softball):",
    "- Use softball-specific terminology: pitches, bats, catches, throws, hits, runs, slides",
    "- Position names: pitcher, catcher, first baseman, shortstop, outfielder",
    "- Similar to baseball but with underhand pitching and larger ball",
    "- Key equipment: bat, ball, glove, helmet (for batters), catcher's gear",
};

// Together with cross country, one of only two sports for which styleBlock also inserts the
// style's own bib-number rule.
const Lines kTrackAndFieldText = {
    "SPORT-SPECIFIC CONTEXT (Track & Field):",
    "- Use factual track & field terminology: runs, sprints, hurdles, jumps, throws, vaults",
    "- Event types: 100m, 200m, 400m, 800m, 1500m, relays, hurdles, high jump, long jump, triple jump, pole vault, shot put, discus, javelin, hammer throw",
    "- Athletes wear bib numbers (not jersey numbers) that have their names on them - identify by bib number when visible",
    "- ⚠️ CRITICAL: ONLY include bib numbers if they are CLEARLY VISIBLE in the image. Do NOT guess, invent, or assume bib numbers. If a bib number is clearly visible, identify the athlete by name and bib number (e.g., \"Irene Castell (7)\"). If NO bib number is visible or if the bib is not numbered, use ONLY the athlete's name without any reference to numbering (e.g., just \"Irene Castell\" - NOT \"Irene Castell (not numbered)\", \"Irene Castell (no number)\", or \"Irene Castell (11)\" if 11 is not visible).",
    "- Focus on factual action description: what the athlete is doing (running, jumping, throwing), not artistic descriptions",
    "- Include event name from XMP Event field when available (e.g., \"during the long jump\", \"in the 100-meter dash\")",
    "- Equipment: pole (pole vault), shot (shot put), discus, javelin, hurdles - only mention if relevant to the action",
};

const Lines kVolleyballText = {
    "SPORT-SPECIFIC CONTEXT (Volleyball):",
    "- Use volleyball-specific terminology: serves, spikes, blocks, sets, digs, bumps",
    "- Position names: setter, outside hitter, middle blocker, libero, opposite",
    "- No protective equipment except knee pads",
    "- Key actions: kill, ace, block, set, dig",
};

// Puts a newline between entries but none before the first or after the last. An empty table gives
// an empty string, and {"A", "", "B"} gives "A\n\nB". Each entry is decoded as UTF-8 because
// several contain non-ASCII characters such as dashes, arrows and a warning sign.
QString joined(const Lines &lines)
{
    QString text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0)
            text += QLatin1Char('\n');
        text += QString::fromUtf8(lines[i]);
    }
    return text;
}

// Maps each CaptionStyle enumerator to its table and returns a reference to a static object, which
// stays valid for the life of the program.
const StyleTexts &styleTexts(CaptionStyle style)
{
    switch (style) {
    case CaptionStyle::apSports:
        return kApSportsStyle;
    case CaptionStyle::gettySports:
        return kGettySportsStyle;
    case CaptionStyle::imagnImages:
        return kImagnImagesStyle;
    case CaptionStyle::simple:
        return kSimpleStyle;
    }
    // Reached only for a value outside the four enumerators; such a value gets the simple style.
    return kSimpleStyle;
}

// Same pattern for sports: each of the ten enumerators has its own table.
const Lines &sportLines(Sport sport)
{
    switch (sport) {
    case Sport::baseball:
        return kBaseballText;
    case Sport::basketball:
        return kBasketballText;
    case Sport::crossCountry:
        return kCrossCountryText;
    case Sport::football:
        return kFootballText;
    case Sport::horseRacing:
        return kHorseRacingText;
    case Sport::lacrosse:
        return kLacrosseText;
    case Sport::soccer:
        return kSoccerText;
    case Sport::softball:
        return kSoftballText;
    case Sport::trackAndField:
        return kTrackAndFieldText;
    case Sport::volleyball:
        return kVolleyballText;
    }
    // A value outside the enum falls back to the football text.
    return kFootballText;
}

} // namespace

// The two trailing newlines leave a blank line between this block and whatever the caller appends
// next.
QString openingBlock()
{
    return joined(kOpening) + QStringLiteral("\n\n");
}

QString fallbackBlock(FallbackBehavior behavior)
{
    switch (behavior) {
    case FallbackBehavior::attemptCaption:
        return joined(kFallbackAttempt);
    case FallbackBehavior::omitCaption:
        return joined(kFallbackOmit);
    }
    // A value outside the enum gets the attempt-caption text, the same as attemptCaption.
    return joined(kFallbackAttempt);
}

// The leading newline is the only separator this block adds; nothing follows its last line.
QString strictDataBlock()
{
    return QLatin1Char('\n') + joined(kStrictData);
}

// One sport's context block, with no newline at either end.
QString sportSpecificContext(Sport sport)
{
    return joined(sportLines(sport));
}

// Returns the rule whether or not an audio note exists; the check for an empty note is left to
// audioNoteInstruction.
QString audioRule(bool prioritizeAudioFiles)
{
    return joined(prioritizeAudioFiles ? kAudioPrioritized : kAudioContextOnly);
}

// An empty note yields an empty string, so no audio section is emitted. A non-empty note with
// prioritizeAudioFiles false returns the context-only block.
QString audioNoteInstruction(const QString &audioNote, bool prioritizeAudioFiles)
{
    return audioNote.isEmpty() ? QString() : audioRule(prioritizeAudioFiles);
}

// Only the offense/defense flag decides which identification variant is returned; the sport plays
// no part here.
QString identificationLine(CaptionStyle style, bool withSameNumberRule)
{
    const StyleTexts &p = styleTexts(style);
    return QString::fromUtf8(withSameNumberRule ? p.identificationWithSameNumberRule : p.identification);
}

// A single line with no surrounding newline; styleBlock adds the separator itself.
QString sameNumberExample(CaptionStyle style)
{
    return QString::fromUtf8(styleTexts(style).sameNumberExample);
}

// Builds the head, identification, optional bib rule, tail and optional example, each separated by
// one newline. Example: apSports with football and the flag on gives the two head lines, then the
// same-number identification line, then an empty line (a bib rule exists but the sport is not
// track), then the tail, then the same-number example. With trackAndField, the bib rule fills that
// empty line. The simple style has neither line for any sport.
QString styleBlock(CaptionStyle style, Sport sport, bool includeOffenseDefense)
{
    const StyleTexts &p = styleTexts(style);
    // includeOffenseDefense is passed as the same-number flag, so it picks the identification
    // variant here as well as the closing example below.
    QString text = joined(p.head) + QLatin1Char('\n') + identificationLine(style, includeOffenseDefense);
    // The check is on the pointer, so only a style with a non-null rule gets the extra line or the
    // rule.
    if (p.bibNumberRule) {
        // The agency styles put the bib rule (or an empty line) between identification and tail.
        text += QLatin1Char('\n');
        // Only these two sports get the bib rule; for any other sport, the newline just added
        // leaves an empty line.
        if (sport == Sport::trackAndField || sport == Sport::crossCountry)
            text += QString::fromUtf8(p.bibNumberRule);
    }
    // The tail always follows, after exactly one newline.
    text += QLatin1Char('\n') + joined(p.tail);
    // The example goes last, after the tail's final line, and only when the flag is on.
    if (includeOffenseDefense)
        text += QLatin1Char('\n') + sameNumberExample(style);
    return text;
}

} // namespace varnel::PromptTexts
