<?xml version='1.0' encoding='utf-8'?>
<TS version="2.1" language="ja_JP">
<context>
    <name>Main</name>
    <message>
        <source>Not enough memory for the image</source>
        <translation>画像のためのメモリが足りません</translation>
    </message>
    <message>
        <source>Image IO module loading failed</source>
        <translation>画像入出力モジュールを読み込めませんでした</translation>
    </message>
    <message>
        <source>The image library could not write the file.</source>
        <translation>画像ライブラリがファイルを書き込めませんでした。</translation>
    </message>
</context>
<context>
    <name>MyImageData</name>
    <message>
        <source>processing...</source>
        <translation>処理中...</translation>
    </message>
</context>
<context>
    <name>MyMainWindow</name>
    <message>
        <source>Click to expand/collapse the parameter view under the header.</source>
        <translation>クリックすると、見出しの下のパラメータ表示を展開/折りたたみます。</translation>
    </message>
    <message>
        <source>Mode</source>
        <translation>モード</translation>
    </message>
    <message>
        <source>Result only has base layer, edge layer, or combining both base and edge layer.</source>
        <translation>結果をベースレイヤーのみ、エッジレイヤーのみ、または両方の合成にします。</translation>
    </message>
    <message>
        <source>Combined</source>
        <translation>合成</translation>
    </message>
    <message>
        <source>Base</source>
        <translation>ベース</translation>
    </message>
    <message>
        <source>Edges</source>
        <translation>エッジ</translation>
    </message>
    <message>
        <source>Colorspace:</source>
        <translation>カラースペース:</translation>
    </message>
    <message>
        <source>The color space in which Tessora operates. 
RGB tends to produce more dramatic result while 
YCbCr keeps original color better.</source>
        <translation>Tessora が処理するカラースペースです。
RGB はより劇的な結果になりやすく、
YCbCr は元の色をよく保ちます。</translation>
    </message>
    <message>
        <source>Edge Type:</source>
        <translation>エッジの種類:</translation>
    </message>
    <message>
        <source>Select the type of edges you want to produce. 
Type Normal is gradient edge, type Line is edges of 1-pixel wide.</source>
        <translation>作成するエッジの種類を選択します。
ノーマルはグラデーションのエッジ、ラインは幅 1 ピクセルのエッジです。</translation>
    </message>
    <message>
        <source>Inverse Color</source>
        <translation>色を反転</translation>
    </message>
    <message>
        <source>Check to extract edge on a black background.</source>
        <translation>オンにすると、黒い背景の上にエッジを抽出します。</translation>
    </message>
    <message>
        <source>&amp;Tessora</source>
        <translation>Tessora(&amp;T)</translation>
    </message>
    <message>
        <source>&amp;Adjust</source>
        <translation>調整(&amp;A)</translation>
    </message>
    <message>
        <source>&amp;Edges</source>
        <translation>エッジ(&amp;E)</translation>
    </message>
    <message>
        <source>The plug-in is downloading updates, exiting the plug-in now will abort the download.
Do you want to stop the download and exit the plug-in now?</source>
        <translation>プラグインはアップデートをダウンロード中です。今終了するとダウンロードは中止されます。
ダウンロードを中止してプラグインを終了しますか?</translation>
    </message>
    <message>
        <source>Not enough memory to apply the effect to the whole image</source>
        <translation>画像全体にエフェクトを適用するためのメモリが足りません</translation>
    </message>
    <message>
        <source>%1 bytes could not be allocated.</source>
        <translation>%1 バイトを確保できませんでした。</translation>
    </message>
    <message>
        <source>Undo</source>
        <translation>取り消し</translation>
    </message>
    <message>
        <source>(Ctrl-Z) Undo</source>
        <translation>(Ctrl-Z) 取り消し</translation>
    </message>
    <message>
        <source>Ctrl+Z</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Redo</source>
        <translation>やり直し</translation>
    </message>
    <message>
        <source>(Ctrl-Shift-Z) Redo</source>
        <translation>(Ctrl-Shift-Z) やり直し</translation>
    </message>
    <message>
        <source>Ctrl+Shift+Z</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Snap</source>
        <translation>スナップ</translation>
    </message>
    <message>
        <source>(S) Capture a snapshot of the current settings.</source>
        <translation>(S) 現在の設定のスナップショットを取ります。</translation>
    </message>
    <message>
        <source>Prev</source>
        <translation>前へ</translation>
    </message>
    <message>
        <source>(Ctrl-Shift-P) Recall previous snapshot.</source>
        <translation>(Ctrl-Shift-P) 前のスナップショットを呼び出します。</translation>
    </message>
    <message>
        <source>Ctrl+Shift+P</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Next</source>
        <translation>次へ</translation>
    </message>
    <message>
        <source>(Ctrl-Shift-N) Recall next snapshot.</source>
        <translation>(Ctrl-Shift-N) 次のスナップショットを呼び出します。</translation>
    </message>
    <message>
        <source>Ctrl+Shift+N</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Snap-</source>
        <translation>スナップ-</translation>
    </message>
    <message>
        <source>(-) Zoom out of the image.</source>
        <translation>(-) 画像を縮小表示します。</translation>
    </message>
    <message>
        <source>Ctrl+-</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>(+) Zoom into the image.</source>
        <translation>(+) 画像を拡大表示します。</translation>
    </message>
    <message>
        <source>Ctrl+=</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>(Ctrl-0) Fit image to window.</source>
        <translation>(Ctrl-0) 画像をウィンドウに合わせます。</translation>
    </message>
    <message>
        <source>Ctrl+0</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>(Ctrl-Alt-0) Zoom to 100%</source>
        <translation>(Ctrl-Alt-0) 100% 表示</translation>
    </message>
    <message>
        <source>Ctrl+Alt+0</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>The Zoom tools allow you to zoom in and out of specific areas of your image to allow for more precise selections.</source>
        <translation>ズームツールで画像の特定の部分を拡大・縮小し、細部を確認できます。</translation>
    </message>
    <message>
        <source>Quorvel Tessora 3</source>
        <translation>Quorvel Tessora 3</translation>
    </message>
    <message>
        <source>The Preview area displays the original and processed preview of the image. The view tabs offer multiple ways to view your image in the Preview area.</source>
        <translation>プレビュー領域には画像の元画像と処理結果のプレビューが表示されます。表示タブでプレビューの表示方法を切り替えられます。</translation>
    </message>
    <message>
        <source>Preview Navigator</source>
        <translation>プレビューナビゲーター</translation>
    </message>
    <message>
        <source>The Preview Navigator displays the region of the preview currently being focused on, and it is used to pan the preview image by moving the red navigation rectangle.</source>
        <translation>プレビューナビゲーターはプレビューに表示中の範囲を示します。赤い枠を動かしてプレビュー画像をスクロールできます。</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>(Ctrl-Enter) Close Quorvel plug-in and apply the result.</source>
        <translation>(Ctrl-Enter) Quorvel プラグインを閉じ、結果を適用します。</translation>
    </message>
    <message>
        <source>Ctrl+Return</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Cancel</source>
        <translation>キャンセル</translation>
    </message>
    <message>
        <source>(Esc) Cancel Quorvel plug-in and do not save changes.</source>
        <translation>(Esc) Quorvel プラグインをキャンセルし、変更を保存しません。</translation>
    </message>
    <message>
        <source>Esc</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Menu...</source>
        <translation>メニュー...</translation>
    </message>
    <message>
        <source>More options</source>
        <translation>その他のオプション</translation>
    </message>
    <message>
        <source>O</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Original</source>
        <translation>オリジナル</translation>
    </message>
    <message>
        <source>(1) Original image view.</source>
        <translation>(1) 元画像の表示。</translation>
    </message>
    <message>
        <source>Displays the original image</source>
        <translation>元画像を表示します</translation>
    </message>
    <message>
        <source>Ctrl+1</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Preview</source>
        <translation>プレビュー</translation>
    </message>
    <message>
        <source>(2) Preview of the processed result.</source>
        <translation>(2) 処理結果のプレビュー。</translation>
    </message>
    <message>
        <source>Displays the preview of the processed images</source>
        <translation>処理結果のプレビューを表示します</translation>
    </message>
    <message>
        <source>Ctrl+2</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Displays the parameter controls that users can use to adjust the various effects.</source>
        <translation>エフェクトを調整するためのパラメータコントロールを表示します。</translation>
    </message>
    <message>
        <source>Reset All</source>
        <translation>すべてリセット</translation>
    </message>
    <message>
        <source>(Ctrl-Alt-R) Reset all parameters to their default values.</source>
        <translation>(Ctrl-Alt-R) すべてのパラメータを初期値に戻します。</translation>
    </message>
    <message>
        <source>Ctrl+Alt+R</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>I Feel Lucky!</source>
        <translation>おまかせ!</translation>
    </message>
    <message>
        <source>Apply randomly generated parameters to the image.</source>
        <translation>ランダムに生成したパラメータを画像に適用します。</translation>
    </message>
    <message>
        <source>Tessora Size</source>
        <translation>Tessora サイズ</translation>
    </message>
    <message>
        <source>Tessora image by removing features with size smaller than this number.</source>
        <translation>この値より小さい特徴を取り除いて画像を平坦化します。</translation>
    </message>
    <message>
        <source>Feature Boost</source>
        <translation>特徴の強調</translation>
    </message>
    <message>
        <source>Exaggerate features. Can also be used to sharpen image.</source>
        <translation>特徴を誇張します。画像のシャープ化にも使えます。</translation>
    </message>
    <message>
        <source>Details Strength</source>
        <translation>ディテールの強さ</translation>
    </message>
    <message>
        <source>Control how much details to put back after tessora. 
A value less than 1.0 put 100% details back, 
while &gt;1.0 increase details.</source>
        <translation>平坦化の後にどれだけディテールを戻すかを調整します。
1.0 未満ではディテールを 100% 戻し、
1.0 を超えるとディテールを強めます。</translation>
    </message>
    <message>
        <source>Details Boost</source>
        <translation>ディテールの強調</translation>
    </message>
    <message>
        <source>Boost or reduce weak details. A value less than 1.0 suppresses 
weak details while a value greater than 1.0 boost weak details.</source>
        <translation>弱いディテールを強めたり弱めたりします。1.0 未満では弱いディテールを抑え、
1.0 を超えると弱いディテールを強めます。</translation>
    </message>
    <message>
        <source>Details Size</source>
        <translation>ディテールのサイズ</translation>
    </message>
    <message>
        <source>Set the maximum size of details.</source>
        <translation>ディテールの最大サイズを設定します。</translation>
    </message>
    <message>
        <source>Remove Small</source>
        <translation>小さいものを除去</translation>
    </message>
    <message>
        <source>Exclude small features from details, relative to Details Size.</source>
        <translation>ディテールのサイズに対して小さい特徴をディテールから除きます。</translation>
    </message>
    <message>
        <source>Remove Weak</source>
        <translation>弱いものを除去</translation>
    </message>
    <message>
        <source>Remove details with strength less than the threshold specified.</source>
        <translation>指定したしきい値より弱いディテールを取り除きます。</translation>
    </message>
    <message>
        <source>Brightness</source>
        <translation>明るさ</translation>
    </message>
    <message>
        <source>Increase or decrease brightness. Value greater than 0.0 increases the brightness.</source>
        <translation>明るさを上げ下げします。0.0 より大きい値で明るくなります。</translation>
    </message>
    <message>
        <source>Contrast</source>
        <translation>コントラスト</translation>
    </message>
    <message>
        <source>Increase or decrease contrast. Value greater than 1.0 increases the contrast.</source>
        <translation>コントラストを上げ下げします。1.0 より大きい値でコントラストが上がります。</translation>
    </message>
    <message>
        <source>Saturation</source>
        <translation>彩度</translation>
    </message>
    <message>
        <source>Increase or decrease color saturation.</source>
        <translation>色の彩度を上げ下げします。</translation>
    </message>
    <message>
        <source>Saturation Boost</source>
        <translation>彩度の強調</translation>
    </message>
    <message>
        <source>Boost or suppress the saturation of less saturated colors.</source>
        <translation>彩度の低い色の彩度を強めたり抑えたりします。</translation>
    </message>
    <message>
        <source>Edge Strength</source>
        <translation>エッジの強さ</translation>
    </message>
    <message>
        <source>The strength of edge smoothness.</source>
        <translation>エッジの滑らかさの強さです。</translation>
    </message>
    <message>
        <source>Tessora Edge</source>
        <translation>Tessora エッジ</translation>
    </message>
    <message>
        <source>Reduce the total number of edges.</source>
        <translation>エッジの総数を減らします。</translation>
    </message>
    <message>
        <source>Reduce Weak</source>
        <translation>弱いエッジを除去</translation>
    </message>
    <message>
        <source>The threshold under which weak edges are removed.</source>
        <translation>これより弱いエッジを取り除くしきい値です。</translation>
    </message>
    <message>
        <source>Reduce Small</source>
        <translation>小さいエッジを除去</translation>
    </message>
    <message>
        <source>Remove edges whose size is smaller than this threshold.</source>
        <translation>このしきい値より小さいエッジを取り除きます。</translation>
    </message>
    <message>
        <source>Fatten Edge</source>
        <translation>エッジを太く</translation>
    </message>
    <message>
        <source>Increase or decrease the width of edges.</source>
        <translation>エッジの幅を増減します。</translation>
    </message>
    <message>
        <source>Color Edge - Normal</source>
        <translation>カラーエッジ - ノーマル</translation>
    </message>
    <message>
        <source>Color Edge - Fine</source>
        <translation>カラーエッジ - ファイン</translation>
    </message>
    <message>
        <source>Color Line - Normal</source>
        <translation>カラーライン - ノーマル</translation>
    </message>
    <message>
        <source>Color Line - Fine</source>
        <translation>カラーライン - ファイン</translation>
    </message>
    <message>
        <source>Mono Edge - Normal</source>
        <translation>モノエッジ - ノーマル</translation>
    </message>
    <message>
        <source>Mono Edge - Fine</source>
        <translation>モノエッジ - ファイン</translation>
    </message>
    <message>
        <source>Mono Line - Normal</source>
        <translation>モノライン - ノーマル</translation>
    </message>
    <message>
        <source>Mono Line - Fine</source>
        <translation>モノライン - ファイン</translation>
    </message>
    <message>
        <source>Preferences...</source>
        <translation>環境設定...</translation>
    </message>
    <message>
        <source>Check for Update...</source>
        <translation>アップデートを確認...</translation>
    </message>
    <message>
        <source>Users Guide...</source>
        <translation>ユーザーガイド...</translation>
    </message>
    <message>
        <source>Tech Support...</source>
        <translation>テクニカルサポート...</translation>
    </message>
    <message>
        <source>Product Info...</source>
        <translation>製品情報...</translation>
    </message>
    <message>
        <source>About...</source>
        <translation>バージョン情報...</translation>
    </message>
    <message>
        <source>Gallery ...</source>
        <translation>ギャラリー...</translation>
    </message>
    <message>
        <source>MyQuorvel ...</source>
        <translation>MyQuorvel...</translation>
    </message>
    <message>
        <source>Tutorials ...</source>
        <translation>チュートリアル...</translation>
    </message>
    <message>
        <source>About Quorvel Tessora</source>
        <translation>Quorvel Tessora について</translation>
    </message>
    <message>
        <source>&lt;h3&gt;Quorvel Tessora V3.0.2&lt;/h3&gt;&lt;p&gt;</source>
        <translation>&lt;h3&gt;Quorvel Tessora V3.0.2&lt;/h3&gt;&lt;p&gt;</translation>
    </message>
    <message>
        <source>Copyright &amp;copy; Quorvel Works. All rights reserved.&lt;/p&gt;</source>
        <translation>Copyright &amp;copy; Quorvel Works. All rights reserved.&lt;/p&gt;</translation>
    </message>
    <message>
        <source>The Presets displays a list of pre-defined parameter settings that can be easily recalled and applied.</source>
        <translation>プリセットには、すぐに呼び出して適用できる定義済みのパラメータ設定が一覧表示されます。</translation>
    </message>
</context>
<context>
    <name>Presets</name>
    <message>
        <source>Presets</source>
        <translation>プリセット</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>保存</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>削除</translation>
    </message>
    <message>
        <source>Import</source>
        <translation>読み込み</translation>
    </message>
    <message>
        <source>Export</source>
        <translation>書き出し</translation>
    </message>
</context>
<context>
    <name>QObject</name>
    <message>
        <source>&lt;p&gt;Cannot import preset. 
The preset format is not compatible with the plug-in.</source>
        <translation>&lt;p&gt;プリセットを読み込めません。
プリセットの形式がこのプラグインと互換性がありません。</translation>
    </message>
</context>
<context>
    <name>QvImProc</name>
    <message>
        <source>Proc Engine Not Found</source>
        <translation>処理エンジンが見つかりません</translation>
    </message>
</context>
<context>
    <name>QvPreferencesDialog</name>
    <message>
        <source>Preferences</source>
        <translation>環境設定</translation>
    </message>
    <message>
        <source>Misc.</source>
        <translation>その他</translation>
    </message>
    <message>
        <source>Enable Tooltips</source>
        <translation>ツールチップを表示</translation>
    </message>
    <message>
        <source>Enable Auto-Update</source>
        <translation>自動アップデートを有効にする</translation>
    </message>
</context>
<context>
    <name>QvPresets</name>
    <message>
        <source>Preset Thumbnail View</source>
        <translation>プリセットのサムネール表示</translation>
    </message>
    <message>
        <source>The preset thumbnail view displays a thumbnail view of the effect of a preset when the preset is applied.</source>
        <translation>プリセットのサムネール表示には、プリセットを適用したときの効果がサムネールで表示されます。</translation>
    </message>
    <message>
        <source>Hide</source>
        <translation>隠す</translation>
    </message>
    <message>
        <source>Show</source>
        <translation>表示</translation>
    </message>
    <message>
        <source>Presets</source>
        <translation>プリセット</translation>
    </message>
    <message>
        <source>Displays all installed presets. Click on a preset to apply it.</source>
        <translation>インストールされているすべてのプリセットを表示します。プリセットをクリックすると適用されます。</translation>
    </message>
    <message>
        <source>Generating preset thumbnails ...</source>
        <translation>プリセットのサムネールを作成しています...</translation>
    </message>
    <message>
        <source>&lt;p&gt;The preset name is empty. Please enter a preset name.</source>
        <translation>&lt;p&gt;プリセット名が空です。プリセット名を入力してください。</translation>
    </message>
    <message>
        <source>&lt;p&gt;The preset name you entered is a predefined preset. Please use another name.</source>
        <translation>&lt;p&gt;入力したプリセット名は定義済みのプリセットです。別の名前を使ってください。</translation>
    </message>
    <message>
        <source>&lt;p&gt;The preset name already exists. Do you want to overwrite it?</source>
        <translation>&lt;p&gt;このプリセット名はすでに存在します。上書きしますか?</translation>
    </message>
    <message>
        <source>&lt;h3&gt;Save Preset Failed&lt;/h3&gt;&lt;p&gt;Failed to save the preset.</source>
        <translation>&lt;h3&gt;プリセットを保存できませんでした&lt;/h3&gt;&lt;p&gt;プリセットの保存に失敗しました。</translation>
    </message>
    <message>
        <source>&lt;h3&gt;Delete Preset Failed&lt;/h3&gt;&lt;p&gt;You cannot delete a predefined preset.</source>
        <translation>&lt;h3&gt;プリセットを削除できませんでした&lt;/h3&gt;&lt;p&gt;定義済みのプリセットは削除できません。</translation>
    </message>
    <message>
        <source>&lt;h3&gt;Delete Preset Failed&lt;/h3&gt;&lt;p&gt;Failed to delete the file.</source>
        <translation>&lt;h3&gt;プリセットを削除できませんでした&lt;/h3&gt;&lt;p&gt;ファイルの削除に失敗しました。</translation>
    </message>
    <message>
        <source>&lt;p&gt;The preset file already exists.</source>
        <translation>&lt;p&gt;このプリセットファイルはすでに存在します。</translation>
    </message>
    <message>
        <source>Save File</source>
        <translation>ファイルを保存</translation>
    </message>
    <message>
        <source>Quorvel Preset files (*.zqp)</source>
        <translation>Quorvel プリセットファイル (*.zqp)</translation>
    </message>
</context>
<context>
    <name>QvSavePresetDialog</name>
    <message>
        <source>Save Preset</source>
        <translation>プリセットを保存</translation>
    </message>
    <message>
        <source>Preset Name:</source>
        <translation>プリセット名:</translation>
    </message>
    <message>
        <source>Created By:</source>
        <translation>作成者:</translation>
    </message>
    <message>
        <source>Description:</source>
        <translation>説明:</translation>
    </message>
    <message>
        <source>Good For:</source>
        <translation>適した写真:</translation>
    </message>
    <message>
        <source>Also Good For</source>
        <translation>ほかに適した写真</translation>
    </message>
    <message>
        <source>Nature and Landscape</source>
        <translation>自然と風景</translation>
    </message>
    <message>
        <source>People and Animals</source>
        <translation>人物と動物</translation>
    </message>
    <message>
        <source>Architecture and Buildings</source>
        <translation>建築と建物</translation>
    </message>
    <message>
        <source>Flowers and Plants</source>
        <translation>花と植物</translation>
    </message>
    <message>
        <source>Objects and Still Life</source>
        <translation>物と静物</translation>
    </message>
    <message>
        <source>Black and White</source>
        <translation>白黒</translation>
    </message>
</context>
<context>
    <name>QvTrace</name>
    <message>
        <source>Save File</source>
        <translation>ファイルを保存</translation>
    </message>
    <message>
        <source>The plug-in has encounterred an error, and it will terminate. 
&lt;p&gt;Please contact our techincal support with the dumped trace file, or 
Search Quorvel Knowledge Base for possible solution.</source>
        <translation>プラグインでエラーが発生したため、終了します。
&lt;p&gt;ダンプしたトレースファイルを添えてテクニカルサポートにお問い合わせいただくか、
Quorvel ナレッジベースで解決方法を検索してください。</translation>
    </message>
    <message>
        <source>Dump Trace</source>
        <translation>トレースを保存</translation>
    </message>
    <message>
        <source>Search Knowledge Base</source>
        <translation>ナレッジベースを検索</translation>
    </message>
</context>
<context>
    <name>QvUpdateManager</name>
    <message>
        <source>Install</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Save</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Checking for updates ...</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Download of the update is already started and is not finished yet.
</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>The update server address %1 is not allowed: it must use https</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>The server redirected to %1, which is not allowed</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>%1. 
</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>The software has encountered an internal error with checking for updates. 
</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>You are running the latest version of the software. 
</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Do you want to download version V%1 now?</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>The update address "%1" is not on the update server</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>The update address "%1" names no valid file</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>No temporary folder for the download: %1</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Download In Progress</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Downloading %1 ...</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>The downloaded file does not match the SHA-256 digest of the update</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Could not rename the downloaded file to %1</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Download of the update has encountered a problem. 
Please refer to the error message below for possible cause. 
%1</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>The update %1 is completely downloaded. 
Click Install button to exit the plug-in and install the update, 
or click Save button to save the file.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>The update %1 is completely downloaded. 
Click Save button to save the file.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Save File</source>
        <translation>ファイルを保存</translation>
    </message>
    <message>
        <source>The update could not be installed automatically. 
Click Save buton to save it to a file and run the installer maunually.
</source>
        <translation type="unfinished" />
    </message>
</context>
</TS>