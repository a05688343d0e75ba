<?xml version="1.0"?>
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform" xmlns:das="urn:1">
  <xsl:output method="text"/>
  <xsl:template match="/">
    <xsl:for-each select="//Order[@das:state &gt;= 4]">
      <xsl:value-of select="@OrderID"/>
      <xsl:text>:</xsl:text>
      <xsl:value-of select="count(Lines/Line)"/>
      <xsl:text>;</xsl:text>
    </xsl:for-each>
  </xsl:template>
</xsl:stylesheet>
